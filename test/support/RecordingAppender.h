// Log events kept for a test to read, from a logger of its own or from the default logger.
#ifndef TEST_SUPPORT_RECORDINGAPPENDER_H_
#define TEST_SUPPORT_RECORDINGAPPENDER_H_

#include <string>
#include <vector>

#include "Logger.h"

namespace testing_support {

// Keeps every event it is given, in order.
class RecordingAppender : public LogAppender {
  public:
    void append(const LogEvent& event) override;

    // The messages of the events at `level` ("TRACE", "ERROR", ...), in order.
    std::vector<std::string> messages(const std::string& level) const;

    std::vector<LogEvent> events;
};

// Takes every event of the default logger while alive, instead of its usual appender, which comes
// back afterwards. The threshold is TRACE meanwhile and after, as the default logger starts.
class DefaultLoggerCapture : public RecordingAppender {
  public:
    DefaultLoggerCapture();
    ~DefaultLoggerCapture() override;
    DefaultLoggerCapture(const DefaultLoggerCapture&) = delete;
    DefaultLoggerCapture& operator=(const DefaultLoggerCapture&) = delete;

  private:
    LogAppender& previousAppender;
};

}  // namespace testing_support

#endif  // TEST_SUPPORT_RECORDINGAPPENDER_H_
