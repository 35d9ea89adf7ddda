// Fixtures shared by the runtime tests: captured log events and standard error, temporary
// directories, saved environment variables and a handle on the stand-in runtime library.
#ifndef TEST_RUNTIMETESTSUPPORT_H
#define TEST_RUNTIMETESTSUPPORT_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FakeJli.h"
#include "Logger.h"

namespace runtime_test {

// Every event of the default logger while alive, instead of its usual destination.
class LogCapture : public LogAppender {
  public:
    LogCapture() : previous(Logger::defaultLogger().getAppender()) {
        Logger::defaultLogger().setAppender(*this);
    }
    ~LogCapture() override { Logger::defaultLogger().setAppender(previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void append(const LogEvent& event) override { events.push_back(event); }

    std::vector<std::string> messages(const std::string& level) const {
        std::vector<std::string> result;
        for (const LogEvent& event : events) {
            if (event.logLevel == level) {
                result.push_back(event.message);
            }
        }
        return result;
    }

    std::vector<LogEvent> events;

  private:
    LogAppender& previous;
};

// Standard error of this process goes to a file while alive; text() reads what arrived.
class StderrCapture {
  public:
    StderrCapture() : file(std::tmpfile()), saved(::dup(2)) {
        std::fflush(stderr);
        ::dup2(::fileno(file), 2);
    }
    ~StderrCapture() {
        restore();
        std::fclose(file);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text() {
        restore();
        std::rewind(file);
        std::string result;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), file)) > 0) {
            result.append(buf, n);
        }
        return result;
    }

  private:
    void restore() {
        if (saved >= 0) {
            std::fflush(stderr);
            ::dup2(saved, 2);
            ::close(saved);
            saved = -1;
        }
    }

    std::FILE* file;
    int saved;
};

// A fresh directory, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        std::string templ = ::testing::TempDir() + "tw_runtime_XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        // Resolved, so that it compares equal to what getcwd reports inside it.
        char* real = ::realpath(buf.data(), nullptr);
        dir = real != nullptr ? real : buf.data();
        ::free(real);
    }
    ~TempDir() {
        const std::string cmd = "rm -rf '" + dir + "'";
        if (std::system(cmd.c_str()) != 0) {
            ADD_FAILURE() << cmd;
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return dir; }
    std::string file(const std::string& name, const std::string& content = "") const {
        const std::string p = dir + "/" + name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

  private:
    std::string dir;
};

// Restores a variable, set or unset, as the test found it.
class EnvGuard {
  public:
    explicit EnvGuard(std::string name) : name(std::move(name)) {
        const char* value = ::getenv(this->name.c_str());
        wasSet = value != nullptr;
        if (wasSet) {
            saved = value;
        }
    }
    ~EnvGuard() {
        if (wasSet) {
            ::setenv(name.c_str(), saved.c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

  private:
    std::string name;
    std::string saved;
    bool wasSet = false;
};

// Whether the loader holds `path` now; takes no reference.
inline bool isLoaded(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr) {
        ::dlclose(handle);
    }
    return handle != nullptr;
}

// A reference of the test's own to the stand-in library, so that its record outlives the launch.
class FakeJliLibrary {
  public:
    explicit FakeJliLibrary(int32_t result) : handle(::dlopen(FAKE_JLI, RTLD_LAZY)) {
        if (handle == nullptr) {
            ADD_FAILURE() << ::dlerror();
            return;
        }
        reinterpret_cast<FakeJliResetFunc>(::dlsym(handle, "fakeJliReset"))(result);
    }
    ~FakeJliLibrary() {
        if (handle != nullptr) {
            ::dlclose(handle);
        }
    }
    FakeJliLibrary(const FakeJliLibrary&) = delete;
    FakeJliLibrary& operator=(const FakeJliLibrary&) = delete;

    int callCount() const {
        return reinterpret_cast<FakeJliCallCountFunc>(::dlsym(handle, "fakeJliCallCount"))();
    }
    const FakeJliCall& lastCall() const {
        return *reinterpret_cast<FakeJliLastCallFunc>(::dlsym(handle, "fakeJliLastCall"))();
    }

  private:
    void* handle;
};

}  // namespace runtime_test

#endif  // TEST_RUNTIMETESTSUPPORT_H
