// The launch frame: logging set up from TARNWICK_DEBUG, the body run, its failure reported.
#include "app.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "ErrorHandling.h"
#include "FailureNotice.h"
#include "Logger.h"

namespace {

void writeToStandardError(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// One line per event on standard error: "[LEVEL] file:line: message".
class StandardLogAppender : public LogAppender {
  public:
    void append(const LogEvent& event) override {
        std::string line;
        line.reserve(event.logLevel.size() + event.fileName.size() + event.message.size() + 20);
        line += '[';
        line += event.logLevel;
        line += "] ";
        line += event.fileName;
        line += ':';
        line += std::to_string(event.lineNum);
        line += ": ";
        line += event.message;
        line += '\n';
        writeToStandardError(line);
    }
};

// Prints the text of the failure being reported, whatever the event says.
class LastErrorLogAppender : public LogAppender {
  public:
    void append(const LogEvent&) override { writeToStandardError(app::lastErrorMsg() + '\n'); }
};

// Holds a static object that is never destroyed, so that a log call made while the process
// exits still finds a live appender.
template <class T>
T& immortal() {
    alignas(T) static unsigned char memory[sizeof(T)];
    static T* const instance = new (memory) T();
    return *instance;
}

NopLogAppender& nopLogAppender() { return immortal<NopLogAppender>(); }
StandardLogAppender& standardLogAppender() { return immortal<StandardLogAppender>(); }
LastErrorLogAppender& lastErrorLogAppender() { return immortal<LastErrorLogAppender>(); }

const std::string* theLastErrorMsg = nullptr;

// Tees the last-error appender into the default logger as the guarded scope ends, before the
// handlers report what the body threw.
class SetLoggerAtEndOfScope {
  public:
    SetLoggerAtEndOfScope(std::unique_ptr<WithExtraLogAppender>& withLogAppender,
                          LogAppender* lastErrorLogAppender)
        : withLogAppender(withLogAppender), lastErrorLogAppender(lastErrorLogAppender) {}

    ~SetLoggerAtEndOfScope() {
        try {
            withLogAppender.reset(new WithExtraLogAppender(*lastErrorLogAppender));
        } catch (const std::runtime_error& e) {
            reportError(TW_SOURCE_CODE_POS, e);
        } catch (...) {
            reportUnknownError(TW_SOURCE_CODE_POS);
        }
    }

    SetLoggerAtEndOfScope(const SetLoggerAtEndOfScope&) = delete;
    SetLoggerAtEndOfScope& operator=(const SetLoggerAtEndOfScope&) = delete;

  private:
    std::unique_ptr<WithExtraLogAppender>& withLogAppender;
    LogAppender* lastErrorLogAppender;
};

}  // namespace

namespace app {

bool isWithLogging() {
    const char* value = std::getenv("TARNWICK_DEBUG");
    return value != nullptr && std::strcmp(value, "true") == 0;
}

std::string lastErrorMsg() { return theLastErrorMsg != nullptr ? *theLastErrorMsg : std::string(); }

LogAppender& defaultLastErrorLogAppender() { return lastErrorLogAppender(); }

int launch(const std::nothrow_t&, void (*body)(), LogAppender* lastErrorLogAppender) {
    if (isWithLogging()) {
        Logger::defaultLogger().setAppender(standardLogAppender());
    } else {
        Logger::defaultLogger().setAppender(nopLogAppender());
    }

    const Logger::ScopeTracer tracer(Logger::defaultLogger(), Logger::LOG_TRACE, __FILE__, __LINE__,
                                     "launch", "launch");

    if (lastErrorLogAppender == nullptr) {
        lastErrorLogAppender = &defaultLastErrorLogAppender();
    }

    std::unique_ptr<WithExtraLogAppender> withLogAppender;
    std::string errorMsg;
    int result = 0;
    const SourceCodePos pos = TW_SOURCE_CODE_POS;
    try {
        const SetLoggerAtEndOfScope setLogger(withLogAppender, lastErrorLogAppender);
        body();
    } catch (const TwErrorBase& e) {
        // Paths and names in it are the bundle's: none may drive the terminal or split the line.
        errorMsg = tstrings::escapeControls(e.rawMessage());
        theLastErrorMsg = &errorMsg;
        try {
            throw;
        } catch (const std::runtime_error& re) {
            reportError(pos, re);
        } catch (...) {
            reportUnknownError(pos);
        }
        result = 1;
    } catch (const std::runtime_error& e) {
        errorMsg = lastCRTError();
        theLastErrorMsg = &errorMsg;
        reportError(pos, e);
        result = 1;
    } catch (const std::bad_alloc& e) {
        // What the exception says, "std::bad_alloc", tells a user nothing.
        errorMsg = "out of memory";
        theLastErrorMsg = &errorMsg;
        reportError(pos, std::runtime_error(e.what()));
        result = 1;
    } catch (...) {
        errorMsg = "Unknown error";
        theLastErrorMsg = &errorMsg;
        reportUnknownError(pos);
        result = 1;
    }
    // Opened from Finder, standard error reaches no one; the user has to see the line some way.
    if (result != 0 && ::isatty(STDERR_FILENO) == 0) {
        FailureNotice::show(errorMsg);
    }
    theLastErrorMsg = nullptr;
    return result;
}

}  // namespace app
