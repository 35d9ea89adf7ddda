// Appenders that keep log events for the tests.
#include "RecordingAppender.h"

namespace testing_support {

// Stores copies of log events and filters them by level; a capture object installs itself as the
// default logger's appender for its own lifetime.
void RecordingAppender::append(const LogEvent& event) { events.push_back(event); }

std::vector<std::string> RecordingAppender::messages(const std::string& level) const {
    std::vector<std::string> result;
    for (const LogEvent& event : events) {
        if (event.logLevel == level) {
            result.push_back(event.message);
        }
    }
    return result;
}

DefaultLoggerCapture::DefaultLoggerCapture()
    : previousAppender(Logger::defaultLogger().getAppender()) {
    Logger::defaultLogger().setAppender(*this);
    Logger::defaultLogger().setLogLevel(Logger::LOG_TRACE);
}

DefaultLoggerCapture::~DefaultLoggerCapture() {
    // The logger must let go of this object before it is gone. Overlapping captures therefore have
    // to end in reverse order.
    Logger::defaultLogger().setAppender(previousAppender);
    Logger::defaultLogger().setLogLevel(Logger::LOG_TRACE);
}

}  // namespace testing_support
