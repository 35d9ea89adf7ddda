// The process-wide, level-filtered logger, its events, its scope tracer and its appenders.
#ifndef SHARE_NATIVE_COMMON_LOGGER_H_
#define SHARE_NATIVE_COMMON_LOGGER_H_

#include <string>

#include "tstrings.h"

// The platform's part of an event; it holds nothing here.
struct PlatformLogEvent {};

struct LogEvent : public PlatformLogEvent {
    std::string logLevel;  // "TRACE", "INFO", "WARNING", "ERROR" or "UNKNOWN"
    std::string fileName;  // final component of the source path
    int lineNum = 0;
    std::string functionName;
    std::string message;

    LogEvent() = default;

    static void init(PlatformLogEvent& event);
    static void appendFormatted(const PlatformLogEvent& event, std::string& buffer);
};

class LogAppender {
  public:
    virtual ~LogAppender() = default;
    virtual void append(const LogEvent& event) = 0;
};

// The last component of a source file name, what follows its last '/' or '\\'; null gives "":
//   sourceFileName("share/native/common/Logger.cpp") == "Logger.cpp".
const char* sourceFileName(const char* path);

// The stream appender's layout, two lines each ending with a line feed:
// "[Unit.cpp:12 (function)]\n\tTRACE: message\n".
std::string twoLineLayout(const LogEvent& event);

class NopLogAppender : public LogAppender {
  public:
    ~NopLogAppender() override {}
    void append(const LogEvent&) override {}
};

// Hands each event to `first`, then to `second`; a null one is skipped.
class TeeLogAppender : public LogAppender {
  public:
    TeeLogAppender(LogAppender* first, LogAppender* second) : first(first), second(second) {}
    ~TeeLogAppender() override {}
    void append(const LogEvent& event) override;

  private:
    LogAppender* first;
    LogAppender* second;
};

class Logger {
  public:
    enum LogLevel {
        LOG_TRACE = 0,
        LOG_INFO = 1,
        LOG_WARNING = 2,
        LOG_ERROR = 3,
    };

    Logger(LogAppender& appender, LogLevel logLevel = LOG_TRACE)
        : logLevel(logLevel), appender(&appender) {}
    ~Logger() {}

    // The one logger of the process. Its first appender writes to standard output.
    static Logger& defaultLogger();

    void setLogLevel(LogLevel level) { logLevel = level; }
    bool isLoggable(LogLevel level) const {
        return static_cast<int>(level) >= static_cast<int>(logLevel);
    }

    // Delivers the event whatever the threshold, its message's control characters escaped
    // (tstrings::escapeControls) so that every appender writes it as one line; log points ask
    // isLoggable first.
    void log(LogLevel level, const char* fileName, int lineNum, const char* functionName,
             const std::string& message) const;

    LogAppender& getAppender() const { return *appender; }
    void setAppender(LogAppender& newAppender) { appender = &newAppender; }

    static void initializeLogging();
    static void initializingLogging();

    // Logs "Entering <scope>" now and "Exiting <scope> (entered at <file>:<line>)" at scope exit,
    // both only when `level` was loggable at construction.
    class ScopeTracer {
      public:
        ScopeTracer(Logger& logger, LogLevel level, const char* fileName, int lineNum,
                    const char* functionName, const std::string& scopeName);
        ~ScopeTracer();

        ScopeTracer(const ScopeTracer&) = delete;
        ScopeTracer& operator=(const ScopeTracer&) = delete;

      private:
        Logger& logger;
        LogLevel level;
        std::string fileName;
        int lineNum;
        std::string functionName;
        std::string scopeName;
        bool needLog;
    };

  private:
    LogLevel logLevel;
    LogAppender* appender;
};

// While alive, the default logger's events go to its previous appender and then to `extra`.
class WithExtraLogAppender {
  public:
    explicit WithExtraLogAppender(LogAppender& extra);
    virtual ~WithExtraLogAppender();

    WithExtraLogAppender(const WithExtraLogAppender&) = delete;
    WithExtraLogAppender& operator=(const WithExtraLogAppender&) = delete;

  private:
    LogAppender* previousAppender;
    TeeLogAppender tee;
};

// A log point: the message is streamed only when the level is loggable.
//   TW_LOG_TRACE("Launcher config file path: \"" << path << "\"");
#define TW_LOG(level, message)                                            \
    do {                                                                  \
        const Logger& twLogger = Logger::defaultLogger();                 \
        if (twLogger.isLoggable(Logger::level)) {                         \
            twLogger.log(Logger::level, __FILE__, __LINE__, __FUNCTION__, \
                         (tstrings::any() << message).str());             \
        }                                                                 \
    } while (0)

#define TW_LOG_TRACE(message) TW_LOG(LOG_TRACE, message)
#define TW_LOG_WARNING(message) TW_LOG(LOG_WARNING, message)

#endif  // SHARE_NATIVE_COMMON_LOGGER_H_
