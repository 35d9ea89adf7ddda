// Child processes started with fork and execve, their output read through pipes with a deadline.
#include "Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// Runs a program to its end and collects both output streams, the exit code or signal, and whether
// time ran out. The argument and environment arrays are built first, then the child is forked with
// its output tied to two pipes. The parent polls both pipes together, so a child that fills one
// cannot stall while the other is being read. After end of file on both, or a kill at the
// deadline, the child is reaped.
extern char** environ;

namespace testing_support {

namespace {

// Owns both ends of a pipe; a closed end becomes -1, so closing twice is harmless.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        // Close-on-exec keeps the original descriptors out of the new program; the dup2() copies
        // on 1 and 2 do not inherit the flag.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
        }
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (fds[0] >= 0) close(fds[0]);
        fds[0] = -1;
    }
    void closeWrite() {
        if (fds[1] >= 0) close(fds[1]);
        fds[1] = -1;
    }
};

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    // Build argv and the environment before forking: only async-signal-safe calls after fork.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        // Splits at the first '=', so "A=b=c" gives the name "A" and the value "b=c".
        if (eq != nullptr) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    // Removal comes first, so a name in both lists ends up set.
    for (const std::string& name : options.unsetEnv) env.erase(name);
    for (const auto& kv : options.setEnv) env[kv.first] = kv.second;
    std::vector<std::string> envStrings;
    for (const auto& kv : env) envStrings.push_back(kv.first + "=" + kv.second);
    std::vector<char*> envp;
    // Pointers are taken only now that envStrings is complete, since its growth would move the
    // strings.
    for (const std::string& s : envStrings) envp.push_back(const_cast<char*>(s.c_str()));
    envp.push_back(nullptr);

    Pipe outPipe;
    Pipe errPipe;
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        dup2(outPipe.fds[1], 1);
        dup2(errPipe.fds[1], 2);
        // Comes before execve(), so a relative program path is resolved from workDir.
        if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(126);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // End of file arrives only when no write end is open, the parent's own included.
    outPipe.closeWrite();
    errPipe.closeWrite();

    ProcessResult result;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    bool outOpen = true;
    bool errOpen = true;
    char buffer[65536];
    while (outOpen || errOpen) {
        pollfd fds[2] = {{outPipe.fds[0], POLLIN, 0}, {errPipe.fds[0], POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Less than a millisecond rounds to 0 and counts as expired; a negative timeout would make
        // poll() wait forever.
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        const int n = poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        for (int i = 0; i < 2; ++i) {
            // A closed pipe without data may report POLLHUP alone; read() then returns 0 and ends
            // that stream.
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
            if (got > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                (i == 0 ? outOpen : errOpen) = false;
                fds[i].fd = -1;
                (i == 0 ? outPipe : errPipe).closeRead();
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
    return result;
}

std::string describe(const ProcessResult& result) {
    return "exit=" + std::to_string(result.exitCode) +
           " signal=" + std::to_string(result.termSignal) +
           " timeout=" + std::to_string(result.timedOut) + "\n--- stdout ---\n" + result.out +
           "\n--- stderr ---\n" + result.err;
}

}  // namespace testing_support
