// The launch frame hands its failure line to the platform's notice exactly when the launch fails
// and standard error is no terminal, and leaves standard error and the exit code as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

// A datagram socket bound at a path, standing in for the system log's /dev/log.
class LogSocket {
  public:
    explicit LogSocket(const std::string& path) : fd(socket(AF_UNIX, SOCK_DGRAM, 0)) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0)
            << std::strerror(errno);
        fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    ~LogSocket() { close(fd); }
    LogSocket(const LogSocket&) = delete;
    LogSocket& operator=(const LogSocket&) = delete;

    // Sends datagrams to itself until the queue takes no more, as a log that has stopped reading.
    void fill(const std::string& path) {
        const int sender = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        const std::string filler(512, 'f');
        int queued = 0;
        while (send(sender, filler.data(), filler.size(), MSG_DONTWAIT) >= 0) ++queued;
        EXPECT_EQ(errno, EAGAIN);
        EXPECT_GT(queued, 0);
        close(sender);
    }

    // Every datagram queued so far.
    std::vector<std::string> read() {
        std::vector<std::string> result;
        char buf[65536];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof(buf), 0)) >= 0) result.emplace_back(buf, size_t(n));
        return result;
    }

  private:
    const int fd;
};

// A log that has stopped reading held the launcher in syslog(3) for as long as it did not read;
// the line is now dropped instead, and the failed launch ends as it always does.
TEST(FailureNotice, FailedLaunchEndsWhateverTheLogDoes) {
    enum Log { Reading, Full, Missing, NotASocket };
    const struct {
        const char* what;
        Log log;
    } rows[] = {
        {"a log that reads", Reading},
        {"a log whose queue is full", Full},
        {"no log", Missing},
        {"a plain file in place of the log", NotASocket},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const TempDir tmp;
        const std::string path = (tmp.path / "log").string();
        std::unique_ptr<LogSocket> log;
        if (row.log == Reading || row.log == Full) log = std::make_unique<LogSocket>(path);
        if (row.log == Full) log->fill(path);
        if (row.log == NotASocket) writeFile(path, "");

        ProcessOptions o = quietOptions();
        o.timeoutSeconds = 60;  // a guard against the hang, no timing
        const ProcessResult r = runProcess({SYSTEM_LOG_PROBE, path}, o);
        EXPECT_FALSE(r.timedOut) << describe(r);
        EXPECT_EQ(r.exitCode, 1) << describe(r);
        EXPECT_EQ(r.err, kLine + "\n");

        if (row.log == Reading) {
            // The form syslog(3) writes: user facility, error level, then the program's name.
            const std::vector<std::string> got = log->read();
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].rfind("<11>", 0), 0u) << got[0];
            EXPECT_NE(got[0].find(" system_log_probe["), std::string::npos) << got[0];
            const std::string tail = "]: " + kLine;
            EXPECT_TRUE(got[0].size() > tail.size() &&
                        got[0].compare(got[0].size() - tail.size(), tail.size(), tail) == 0)
                << got[0];
        } else if (row.log == Full) {
            for (const std::string& datagram : log->read()) {
                EXPECT_EQ(datagram.find(kLine), std::string::npos) << "queued past a full queue";
            }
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
