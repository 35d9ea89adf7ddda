// The launch frame hands its failure line to the platform's notice exactly when the launch fails
// and standard error is no terminal, and leaves standard error and the exit code as they were.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Bundle.h"

using namespace e2e;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::runProcess;

namespace {

const std::string kLine = "Failed to find JVM in \"/x y\" directory.";

// Runs the probe with standard error (and output) on a new terminal; returns what the terminal
// showed, with its CR LF line ends made LF again.
ProcessResult runOnTerminal(const std::vector<std::string>& argv, bool debug) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (debug) {
            setenv("TARNWICK_DEBUG", "true", 1);
        } else {
            unsetenv("TARNWICK_DEBUG");
        }
        execv(args[0], args.data());
        _exit(127);
    }
    ProcessResult r;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(master, buf, sizeof(buf));
        if (n > 0) {
            r.err.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the child has closed the terminal
        }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::string lf;
    for (char ch : r.err) {
        if (ch != '\r') lf += ch;
    }
    r.err = lf;
    return r;
}

TEST(FailureNotice, ShownExactlyOnFailureWithoutATerminal) {
    const struct {
        const char* body;
        bool terminal;
        bool debug;
        int exitCode;
        bool notice;
    } rows[] = {
        {"fail", false, false, 1, true},     {"fail", false, true, 1, true},
        {"succeed", false, false, 0, false}, {"fail", true, false, 1, false},
        {"fail", true, true, 1, false},      {"succeed", true, false, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.body) + (row.terminal ? " on a terminal" : " on a pipe") +
                     (row.debug ? " with the trace" : ""));
        const TempDir tmp;
        const std::string record = (tmp.path / "notice.txt").string();
        const std::vector<std::string> argv = {FAILURE_NOTICE_PROBE, row.body, record};
        ProcessResult r;
        if (row.terminal) {
            r = runOnTerminal(argv, row.debug);
        } else {
            ProcessOptions o = quietOptions();
            if (row.debug) o.setEnv["TARNWICK_DEBUG"] = "true";
            r = runProcess(argv, o);
        }
        EXPECT_EQ(r.exitCode, row.exitCode) << describe(r);
        EXPECT_EQ(readFile(record), row.notice ? "notice:" + kLine + "\n" : "");
        // Standard error as it always was: the line alone, or the trace ending with it.
        if (row.exitCode == 0) {
            EXPECT_EQ(r.err, row.debug ? r.err : "");
            EXPECT_EQ(r.err.find(kLine), std::string::npos) << r.err;
        } else if (row.debug) {
            EXPECT_NE(r.err.find("[ERROR] app.cpp:"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("\n" + kLine + "\n"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, kLine + "\n");
        }
    }
}

// The line of a failure whose message holds control characters reaches standard error and the
// notice escaped, as one line.
TEST(FailureNotice, ControlCharactersAreEscapedInTheLineAndTheNotice) {
    const std::string line = "Failed to find JVM in \"/x\\x1b[2J\\x0ay\\xc2\\x9b\" directory.";
    const TempDir tmp;
    const std::string record = (tmp.path / "notice.txt").string();
    const ProcessResult r =
        runProcess({FAILURE_NOTICE_PROBE, "fail-controls", record}, quietOptions());
    EXPECT_EQ(r.exitCode, 1) << describe(r);
    EXPECT_EQ(r.err, line + "\n");
    EXPECT_EQ(readFile(record), "notice:" + line + "\n");
}

}  // namespace
