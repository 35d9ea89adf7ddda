// The stand-in runtime launcher library.
#include "FakeJli.h"

#include <cstring>

// Keeps a record of how JLI_Launch was called and answers it with a result set beforehand. A test
// calls fakeJliReset, lets the code under test reach JLI_Launch, then reads the count and the last
// call through the other two functions. All of them share the three variables below without a
// lock, so calls must not overlap.
extern char** environ;

namespace {

int32_t nextResult = 0;
int callCount = 0;
FakeJliCall lastCall;

std::string quoted(const char* s) { return s == nullptr ? "null" : "\"" + std::string(s) + "\""; }

// The launcher's argument array need not be aligned.
const char* entryAt(char** array, int32_t i) {
    const char* entry;
    // Copies the pointer's bytes, since reading array[i] through a misaligned address is undefined
    // behaviour.
    std::memcpy(&entry, reinterpret_cast<const char*>(array) + sizeof(char*) * i, sizeof(entry));
    return entry;
}

}  // namespace

extern "C" {

void fakeJliReset(int32_t result) {
    nextResult = result;
    callCount = 0;
    lastCall = FakeJliCall();
}

int fakeJliCallCount() { return callCount; }

// Points at the library's own object: the next launch or reset overwrites it, and unloading the
// library leaves the pointer dangling.
const FakeJliCall* fakeJliLastCall() { return &lastCall; }

int32_t JLI_Launch(int32_t argc, char** argv, int32_t jargc, const char** jargv, int32_t appclassc,
                   const char** appclassv, const char* fullversion, const char* dotversion,
                   const char* pname, const char* lname, unsigned char javaargs,
                   unsigned char cpwildcard, unsigned char javaw, int32_t ergo) {
    ++callCount;
    FakeJliCall call;
    call.argc = argc;
    // Stops at the first null rather than at argc, so a wrong count shows as argc differing from
    // argv.size().
    for (int32_t i = 0; entryAt(argv, i) != nullptr; ++i) {
        call.argv.push_back(entryAt(argv, i));
    }
    // With argc 2 and {exe, Main, null}, entry 2 is null and this is true. A negative argc is
    // never used as an index.
    call.argvNullAtArgc = argc >= 0 && entryAt(argv, argc) == nullptr;
    call.jargc = jargc;
    call.jargv = jargv == nullptr ? "null" : "set";
    call.appclassc = appclassc;
    call.appclassv = appclassv == nullptr ? "null" : "set";
    call.fullversion = quoted(fullversion);
    call.dotversion = quoted(dotversion);
    call.pname = quoted(pname);
    call.lname = quoted(lname);
    call.javaargs = javaargs;
    call.cpwildcard = cpwildcard;
    call.javaw = javaw;
    call.ergo = ergo;
    for (char** e = environ; *e != nullptr; ++e) {
        call.environment.push_back(*e);
    }
    lastCall = call;
    return nextResult;
}

}  // extern "C"

// A symbol that exists with the address 0, for the null-function path of DllFunction.
asm(".globl tw_null_symbol\n\t.set tw_null_symbol, 0");
