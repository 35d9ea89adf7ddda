#include "Logger.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <streambuf>

namespace {

const char* const levelNames[] = {"TRACE", "INFO", "WARNING", "ERROR"};

const char* levelName(Logger::LogLevel level) {
    const unsigned index = static_cast<unsigned>(level);
    return index < sizeof(levelNames) / sizeof(levelNames[0]) ? levelNames[index] : "UNKNOWN";
}

// The final component of a source path: what follows the last '/' or '\\'.
const char* finalComponent(const char* path) {
    const char* result = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') {
            result = p + 1;
        }
    }
    return result;
}

// Standard output as a stream buffer over the C library's stdout.
class StandardOutputBuffer : public std::streambuf {
protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) {
            return traits_type::not_eof(ch);
        }
        return std::fputc(ch, stdout) == EOF ? traits_type::eof() : ch;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<size_t>(n), stdout));
    }
    int sync() override { return std::fflush(stdout) == 0 ? 0 : -1; }
};

// The default logger's first appender: the two-line layout on standard output. The stream is
// made on the first event, because making a stream sets up the locale machinery, which a launch
// that logs nothing before the launch frame picks its own appender should not pay for.
class StandardOutputLogAppender : public LogAppender {
public:
    void append(const LogEvent& event) override {
        if (appender == nullptr) {
            StandardOutputBuffer* buffer = new (bufferMemory) StandardOutputBuffer();
            std::ostream* stream = new (streamMemory) std::ostream(buffer);
            appender = new (appenderMemory) StreamLogAppender(*stream);
        }
        appender->append(event);
    }

private:
    // Never destroyed: an event may still come while the process exits.
    alignas(StandardOutputBuffer) unsigned char bufferMemory[sizeof(StandardOutputBuffer)];
    alignas(std::ostream) unsigned char streamMemory[sizeof(std::ostream)];
    alignas(StreamLogAppender) unsigned char appenderMemory[sizeof(StreamLogAppender)];
    StreamLogAppender* appender = nullptr;
};

// The default logger and its first appender are never destroyed, so that logging keeps working
// while other statics go away at exit.
alignas(Logger) unsigned char defaultLoggerMemory[sizeof(Logger)];
alignas(StandardOutputLogAppender) unsigned char
    defaultLogAppenderMemory[sizeof(StandardOutputLogAppender)];
Logger* defaultLoggerInstance = nullptr;
int state = 0;  // logging: 0 not started, 1 initializing, 2 initialized

}  // namespace

void LogEvent::init(PlatformLogEvent&) {}

void LogEvent::appendFormatted(const PlatformLogEvent&, std::string&) {}

void StreamLogAppender::append(const LogEvent& event) {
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
    *stream << text << '\n';
    stream->flush();
}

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
    event.fileName = finalComponent(fileName);
    event.functionName = functionName;
    event.logLevel = levelName(level);
    event.lineNum = lineNum;
    event.message = message;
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
                                    finalComponent(fileName.c_str()) + ":" +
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
