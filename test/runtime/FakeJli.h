// A stand-in for the runtime's launcher library: its JLI_Launch records the call and returns a
// result chosen by the test. Tests reach the record through dlsym on their own handle, so that
// whether the library is loaded stays observable.
#ifndef TEST_FAKEJLI_H
#define TEST_FAKEJLI_H

#include <cstdint>
#include <string>
#include <vector>

struct FakeJliCall {
    int32_t argc = 0;
    std::vector<std::string> argv;  // entries before the first null
    bool argvNullAtArgc = false;    // argv[argc] is null
    int32_t jargc = 0;
    std::string jargv;  // "null" or "set"
    int32_t appclassc = 0;
    std::string appclassv;
    // Quoted text, or "null": "\"java\"".
    std::string fullversion;
    std::string dotversion;
    std::string pname;
    std::string lname;
    int javaargs = 0;
    int cpwildcard = 0;
    int javaw = 0;
    int32_t ergo = 0;
    std::vector<std::string> environment;  // "NAME=value" at the moment of the call
};

extern "C" {
typedef void (*FakeJliResetFunc)(int32_t result);
typedef int (*FakeJliCallCountFunc)();
typedef const FakeJliCall* (*FakeJliLastCallFunc)();
}

#endif  // TEST_FAKEJLI_H
