#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ErrorHandling.h"
#include "Logger.h"
#include "app.h"

namespace {

class RecordingAppender : public LogAppender {
  public:
    void append(const LogEvent& event) override {
        events.push_back(event);
        lastErrors.push_back(app::lastErrorMsg());
    }
    std::vector<LogEvent> events;
    std::vector<std::string> lastErrors;
};

void failingBody() { throw makeException("custom failure", TW_SOURCE_CODE_POS); }

TEST(LaunchFrame, CallerSuppliedLastErrorAppenderReceivesTheReport) {
    ::unsetenv("TARNWICK_DEBUG");
    RecordingAppender sink;
    testing::internal::CaptureStderr();
    EXPECT_EQ(app::launch(std::nothrow, failingBody, &sink), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].logLevel, "ERROR");
    EXPECT_EQ(sink.events[0].functionName, "launch");
    EXPECT_EQ(sink.lastErrors[0], "custom failure");
    EXPECT_EQ(app::lastErrorMsg(), "");
}

TEST(LaunchFrame, IsWithLoggingOnlyForExactlyTrue) {
    const struct {
        const char* value;
        bool on;
    } rows[] = {{"true", true}, {"TRUE", false}, {"1", false}, {"", false}, {"true ", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        ::setenv("TARNWICK_DEBUG", row.value, 1);
        EXPECT_EQ(app::isWithLogging(), row.on);
    }
    ::unsetenv("TARNWICK_DEBUG");
    EXPECT_FALSE(app::isWithLogging());
}

}  // namespace
