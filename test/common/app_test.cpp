// The launch frame in the test's own process: the caller's last-error appender.
#include "app.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EnvGuard.h"
#include "ErrorHandling.h"
#include "Logger.h"
#include "RecordingAppender.h"
#include "StderrCapture.h"

namespace {

// Also keeps what the frame reports as the last error at the moment of each event.
class LastErrorRecorder : public testing_support::RecordingAppender {
  public:
    void append(const LogEvent& event) override {
        RecordingAppender::append(event);
        lastErrors.push_back(app::lastErrorMsg());
    }
    std::vector<std::string> lastErrors;
};

void failingBody() { throw makeException("custom failure", TW_SOURCE_CODE_POS); }

TEST(LaunchFrame, CallerSuppliedLastErrorAppenderReceivesTheReport) {
    const testing_support::EnvGuard debug("TARNWICK_DEBUG");
    ::unsetenv("TARNWICK_DEBUG");
    LastErrorRecorder sink;
    testing_support::StderrCapture err;
    EXPECT_EQ(app::launch(std::nothrow, failingBody, &sink), 1);
    EXPECT_EQ(err.text(), "");

    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].logLevel, "ERROR");
    EXPECT_EQ(sink.events[0].functionName, "launch");
    EXPECT_EQ(sink.lastErrors[0], "custom failure");
    EXPECT_EQ(app::lastErrorMsg(), "");
}

}  // namespace
