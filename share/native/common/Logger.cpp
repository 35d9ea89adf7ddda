// The default logger, its events, the scope tracer and the appenders it ships with.
#include "Logger.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

const char* const levelNames[] = {"TRACE", "INFO", "WARNING", "ERROR"};

const char* levelName(Logger::LogLevel level) {
    const unsigned index = static_cast<unsigned>(level);
    return index < sizeof(levelNames) / sizeof(levelNames[0]) ? levelNames[index] : "UNKNOWN";
}

}  // namespace

const char* sourceFileName(const char* path) {
    if (path == nullptr) {
        return "";
    }
    const char* result = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') {
            result = p + 1;
        }
    }
    return result;
}

std::string twoLineLayout(const LogEvent& event) {
    std::string platformText;
    LogEvent::appendFormatted(event, platformText);

    std::string text;
    text.reserve(event.fileName.size() + event.functionName.size() + event.message.size() + 32);
    text += '[';
    text += platformText;
    text += event.fileName;
    text += ':';
    text += std::to_string(event.lineNum);
    text += " (";
    text += event.functionName;
    text += ")]\n\t";
    text += event.logLevel;
    text += ": ";
    text += event.message;
    text += '\n';
    return text;
}

namespace {

// The default logger's first appender: the stream appender's layout on standard output. It
// writes through the C library rather than a C++ stream, because making a stream sets up the
// locale machinery, which costs every launch.
class StandardOutputLogAppender : public LogAppender {
  public:
    void append(const LogEvent& event) override {
        const std::string text = twoLineLayout(event);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
};

// The default logger and its first appender are never destroyed, so that logging keeps working
// while other statics go away at exit.
alignas(Logger) unsigned char defaultLoggerMemory[sizeof(Logger)];
alignas(StandardOutputLogAppender) unsigned char defaultLogAppenderMemory[sizeof(
    StandardOutputLogAppender)];
Logger* defaultLoggerInstance = nullptr;
int state = 0;  // logging: 0 not started, 1 initializing, 2 initialized

}  // namespace

void LogEvent::init(PlatformLogEvent&) {}

void LogEvent::appendFormatted(const PlatformLogEvent&, std::string&) {}

void TeeLogAppender::append(const LogEvent& event) {
    if (first != nullptr) {
        first->append(event);
    }
    if (second != nullptr) {
        second->append(event);
    }
}

Logger& Logger::defaultLogger() {
    if (defaultLoggerInstance == nullptr) {
        LogAppender* appender = new (defaultLogAppenderMemory) StandardOutputLogAppender();
        defaultLoggerInstance = new (defaultLoggerMemory) Logger(*appender, LOG_TRACE);
    }
    if (state == 0) {
        state = 1;
        initializeLogging();
        state = 2;
    } else if (state == 1) {
        initializingLogging();
    }
    return *defaultLoggerInstance;
}

void Logger::initializeLogging() {}

void Logger::initializingLogging() {}

void Logger::log(LogLevel level, const char* fileName, int lineNum, const char* functionName,
                 const std::string& message) const {
    LogEvent event;
    LogEvent::init(event);
    event.fileName = sourceFileName(fileName);
    event.functionName = functionName;
    event.logLevel = levelName(level);
    event.lineNum = lineNum;
    // Paths and arguments in it are the bundle's and the user's: escaped here, for every
    // appender, none may drive the terminal or split the event's line. The copy is the one the
    // event always took.
    event.message = tstrings::escapeControls(message);
    appender->append(event);
}

Logger::ScopeTracer::ScopeTracer(Logger& logger, LogLevel level, const char* fileName, int lineNum,
                                 const char* functionName, const std::string& scopeName)
    : logger(logger),
      level(level),
      fileName(fileName),
      lineNum(lineNum),
      functionName(functionName),
      scopeName(scopeName),
      needLog(logger.isLoggable(level)) {
    if (needLog) {
        logger.log(level, fileName, lineNum, functionName, "Entering " + scopeName);
    }
}

Logger::ScopeTracer::~ScopeTracer() {
    if (needLog) {
        const std::string message = "Exiting " + scopeName + " (entered at " +
                                    sourceFileName(fileName.c_str()) + ":" +
                                    std::to_string(lineNum) + ")";
        logger.log(level, fileName.c_str(), 0, functionName.c_str(), message);
    }
}

WithExtraLogAppender::WithExtraLogAppender(LogAppender& extra)
    : previousAppender(&Logger::defaultLogger().getAppender()),
      tee(&Logger::defaultLogger().getAppender(), &extra) {
    Logger::defaultLogger().setAppender(tee);
}

WithExtraLogAppender::~WithExtraLogAppender() {
    Logger::defaultLogger().setAppender(*previousAppender);
}
