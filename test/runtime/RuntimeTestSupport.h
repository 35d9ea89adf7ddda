// What the runtime tests share: whether the loader holds a library, and the stand-in runtime
// library's record of the calls made in the test's own process.
#ifndef TEST_RUNTIME_RUNTIMETESTSUPPORT_H_
#define TEST_RUNTIME_RUNTIMETESTSUPPORT_H_

#include <dlfcn.h>

#include <string>
#include <vector>

#include "EnvGuard.h"
#include "TempDir.h"

namespace testing_support {

// Whether the loader holds `path` now; takes no reference.
inline bool isLoaded(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr) {
        ::dlclose(handle);
    }
    return handle != nullptr;
}

// While alive, the stand-in's JLI_Launch returns `result` and appends each call to a file of its
// own, with the variables named in `envNames` (separated by ':').
class StandInRecord {
  public:
    explicit StandInRecord(int result, const std::string& envNames = "") {
        ::setenv("FAKE_JLI_RECORD", path().c_str(), 1);
        ::setenv("FAKE_JLI_RC", std::to_string(result).c_str(), 1);
        ::setenv("FAKE_JLI_RECORD_ENV", envNames.c_str(), 1);
        ::unsetenv("FAKE_JLI_REENTER");
    }
    StandInRecord(const StandInRecord&) = delete;
    StandInRecord& operator=(const StandInRecord&) = delete;

    // Everything recorded so far; "" before the first call.
    std::string text() const { return readFile(path()); }

    int calls() const {
        const std::string all = text();
        int count = 0;
        for (size_t at = all.find("call depth="); at != std::string::npos;
             at = all.find("call depth=", at + 1)) {
            ++count;
        }
        return count;
    }

  private:
    std::string path() const { return dir.path() + "/record.txt"; }

    TempDir dir;
    EnvGuard record{"FAKE_JLI_RECORD"};
    EnvGuard rc{"FAKE_JLI_RC"};
    EnvGuard env{"FAKE_JLI_RECORD_ENV"};
    EnvGuard reenter{"FAKE_JLI_REENTER"};
};

// What the stand-in records of one call with `argv` and the fixed arguments the launcher passes:
// "argc=2\nargv[0]=exe\nargv[1]=Main\nargv[argc]=null\n...ergo=0\n".
inline std::string recordedCall(const std::vector<std::string>& argv) {
    std::string text = "argc=" + std::to_string(argv.size()) + "\n";
    for (size_t i = 0; i < argv.size(); ++i) {
        text += "argv[" + std::to_string(i) + "]=" + argv[i] + "\n";
    }
    return text +
           "argv[argc]=null\n"
           "jargc=0 jargv=null appclassc=0 appclassv=null\n"
           "fullversion=\ndotversion=\npname=java\nlname=java\n"
           "javaargs=0 cpwildcard=0 javaw=0 ergo=0\n";
}

}  // namespace testing_support

#endif  // TEST_RUNTIME_RUNTIMETESTSUPPORT_H_
