// Runs a program as a child process and captures its exit status, standard output and error.
#ifndef TEST_SUPPORT_SUBPROCESS_H_
#define TEST_SUPPORT_SUBPROCESS_H_

#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
    int exitCode = -1;   // the exit status, or -1 when the child did not exit normally
    int termSignal = 0;  // the signal that ended the child, or 0
    bool timedOut = false;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    // Variables to set (over the current environment) and to remove before the child starts.
    std::map<std::string, std::string> setEnv;
    std::vector<std::string> unsetEnv;
    std::string workDir;       // empty: the current directory
    int timeoutSeconds = 120;  // the child is killed after this long
};

// argv[0] is the program path; it is executed as given (no PATH search when it holds a '/').
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// "exit=1 signal=0 timeout=0\n--- stdout ---\n...\n--- stderr ---\n..." for failure messages.
std::string describe(const ProcessResult& result);

}  // namespace testing_support

#endif  // TEST_SUPPORT_SUBPROCESS_H_
