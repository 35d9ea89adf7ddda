// The launch frame as a process: exit code and standard error for each outcome of its body.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "LineMask.h"
#include "Subprocess.h"

namespace {

using testing_support::maskLineNumbers;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::runProcess;

// The exit code is the same for both settings; the debug switch changes only what is written to
// standard error.
struct Case {
    const char* mode;
    int exitCode;
    const char* quietErr;  // TARNWICK_DEBUG unset or anything but "true"
    const char* debugErr;  // TARNWICK_DEBUG=true
};

// Both lines frame the body's output in debug mode. The exit line is expected after a failing body
// too, and after the error text.
const std::string kEnter = "[TRACE] app.cpp:N: Entering launch\n";
const std::string kExit = "[TRACE] app.cpp:N: Exiting launch (entered at app.cpp:N)\n";

// In each failing row the debug text ends with the quiet text: the log line is added and the
// message for the user stays as it is.
const Case kCases[] = {
    {"return", 0, "", "[TRACE] launch_probe.cpp:N: body ran\n"},
    {"twerror", 1, "Failed to find JVM in \"/x y\" directory.\n",
     "[ERROR] app.cpp:N: Exception with message 'launch_probe.cpp(N) at throwTwError(): "
     "Failed to find JVM in \"/x y\" directory.' caught\n"
     "Failed to find JVM in \"/x y\" directory.\n"},
    // The system's text for errno at the catch, not the exception's message.
    {"runtime", 1, "No such file or directory\n",
     "[ERROR] app.cpp:N: Exception with message 'this text is not shown' caught\n"
     "No such file or directory\n"},
    {"int", 1, "Unknown error\n", "[ERROR] app.cpp:N: Unknown exception caught\nUnknown error\n"},
    {"bad_alloc", 1, "out of memory\n",
     "[ERROR] app.cpp:N: Exception with message 'std::bad_alloc' caught\nout of memory\n"},
};

TEST(LaunchFrame, ExitCodeAndStandardErrorPerBodyAndDebugSetting) {
    // Only the exact text "true" turns the trace on. Other letter case, "1", an empty value or a
    // trailing blank behave like an unset variable.
    const char* const debugValues[] = {nullptr, "true", "TRUE", "1", "", "true "};
    for (const Case& c : kCases) {
        for (const char* debug : debugValues) {
            SCOPED_TRACE(std::string("mode=") + c.mode +
                         " TARNWICK_DEBUG=" + (debug ? "'" + std::string(debug) + "'" : "unset"));
            ProcessOptions options;
            // The variable is removed explicitly, as a child process would otherwise inherit it
            // from the environment in which the tests run.
            if (debug == nullptr) {
                options.unsetEnv.push_back("TARNWICK_DEBUG");
            } else {
                options.setEnv["TARNWICK_DEBUG"] = debug;
            }
            // Each of the 30 combinations gets a process of its own, so its exit code and complete
            // error output can be checked and no state carries over.
            const ProcessResult r = runProcess({LAUNCH_PROBE, c.mode}, options);
            EXPECT_EQ(r.exitCode, c.exitCode) << describe(r);
            // Nothing may go to standard output, not even the trace.
            EXPECT_EQ(r.out, "");
            const bool on = debug != nullptr && std::strcmp(debug, "true") == 0;
            const std::string expected = on ? kEnter + c.debugErr + kExit : c.quietErr;
            // Line numbers are masked as N, so edits to the sources don't break the expected
            // texts. Everything else must match exactly, including the order of the lines.
            EXPECT_EQ(maskLineNumbers(r.err), expected);
        }
    }
}

}  // namespace
