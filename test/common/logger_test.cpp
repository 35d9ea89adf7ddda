// The logger, its appenders, the scope tracer and the log points.
#include "Logger.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "RecordingAppender.h"
#include "StreamLogAppender.h"

namespace {

using testing_support::DefaultLoggerCapture;
using testing_support::RecordingAppender;

TEST(Logger, ThresholdDecidesLoggability) {
    RecordingAppender sink;
    Logger logger(sink, Logger::LOG_ERROR);
    EXPECT_TRUE(logger.isLoggable(Logger::LOG_ERROR));
    EXPECT_FALSE(logger.isLoggable(Logger::LOG_WARNING));
    logger.setLogLevel(Logger::LOG_TRACE);
    // Counts in int because an enum has no ++ of its own; this relies on the levels from LOG_TRACE
    // to LOG_ERROR being consecutive numbers in rising order.
    for (int level = Logger::LOG_TRACE; level <= Logger::LOG_ERROR; ++level) {
        EXPECT_TRUE(logger.isLoggable(static_cast<Logger::LogLevel>(level)));
    }
}

TEST(Logger, LogFillsEveryFieldOfTheEvent) {
    struct Row {
        int level;
        const char* file;
        const char* levelName;
        const char* fileName;
    };
    // The file name is what follows the last '/' or '\', whichever comes later: "a/b\c.cpp" gives
    // "c.cpp" and "dir/" gives "". The numbers 4 and -1 lie outside the named levels and must
    // yield "UNKNOWN".
    const Row rows[] = {
        {Logger::LOG_TRACE, "a/b/c.cpp", "TRACE", "c.cpp"},
        {Logger::LOG_INFO, "a\\b\\c.cpp", "INFO", "c.cpp"},
        {Logger::LOG_WARNING, "a/b\\c.cpp", "WARNING", "c.cpp"},
        {Logger::LOG_ERROR, "c.cpp", "ERROR", "c.cpp"},
        {4, "dir/", "UNKNOWN", ""},
        {-1, "", "UNKNOWN", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.file) + " level " + std::to_string(row.level));
        RecordingAppender sink;
        // The threshold is not asked: log delivers even a level below it.
        Logger logger(sink, Logger::LOG_ERROR);
        logger.log(static_cast<Logger::LogLevel>(row.level), row.file, 12, "fn", "msg");
        // ASSERT rather than EXPECT: with no event, events[0] below would read past the vector's
        // end.
        ASSERT_EQ(sink.events.size(), 1u);
        EXPECT_EQ(sink.events[0].logLevel, row.levelName);
        EXPECT_EQ(sink.events[0].fileName, row.fileName);
        EXPECT_EQ(sink.events[0].lineNum, 12);
        EXPECT_EQ(sink.events[0].functionName, "fn");
        EXPECT_EQ(sink.events[0].message, "msg");
    }
}

TEST(StreamLogAppender, WritesTwoLinesPerEvent) {
    struct Row {
        const char* file;
        const char* function;
        const char* message;
        const char* expected;
    };
    const Row rows[] = {
        {"F", "G", "M", "[F:12 (G)]\n\tTRACE: M\n"},
        {"", "", "", "[:12 ()]\n\tTRACE: \n"},
        // The message's controls are escaped, so that the second line stays one.
        {"F", "G", "one\ntwo\x1b", "[F:12 (G)]\n\tTRACE: one\\x0atwo\\x1b\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        std::ostringstream out;
        StreamLogAppender appender(out);
        Logger logger(appender);
        logger.log(Logger::LOG_TRACE, row.file, 12, row.function, row.message);
        EXPECT_EQ(out.str(), row.expected);
    }
}

TEST(ScopeTracer, LogsEntryAndExitOnlyWhenLoggableAtEntry) {
    RecordingAppender sink;
    Logger logger(sink, Logger::LOG_TRACE);
    {
        // The tracer lives to the end of this block, so its exit event comes before the assertions
        // below. The threshold is met at entry, which settles both events.
        Logger::ScopeTracer tracer(logger, Logger::LOG_INFO, "src/dir/unit.cpp", 42, "fn", "work");
        logger.setLogLevel(Logger::LOG_ERROR);  // raised in between: the exit is still logged
    }
    ASSERT_EQ(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[0].message, "Entering work");
    EXPECT_EQ(sink.events[0].lineNum, 42);
    EXPECT_EQ(sink.events[0].logLevel, "INFO");
    EXPECT_EQ(sink.events[1].message, "Exiting work (entered at unit.cpp:42)");
    // The exit has no source line of its own: it carries 0, and the entry's place stands in the
    // message instead.
    EXPECT_EQ(sink.events[1].lineNum, 0);
    EXPECT_EQ(sink.events[1].fileName, "unit.cpp");

    sink.events.clear();
    {
        // The threshold is still LOG_ERROR from the block above, so an INFO tracer is not loggable
        // at entry. This half of the test depends on that leftover.
        Logger::ScopeTracer tracer(logger, Logger::LOG_INFO, "unit.cpp", 7, "fn", "quiet");
        logger.setLogLevel(Logger::LOG_TRACE);  // lowered in between: still nothing
    }
    EXPECT_TRUE(sink.events.empty());
}

TEST(TeeLogAppender, PassesEventsToFirstThenSecondSkippingNull) {
    struct Row {
        bool first;
        bool second;
    };
    const Row rows[] = {{true, true}, {false, true}, {true, false}, {false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.first) + std::to_string(row.second));
        // Both appenders write to one stream, so its text holds the event once for each appender
        // that is not null: twice for {true, true}, an empty string for {false, false}.
        std::ostringstream order;
        StreamLogAppender first(order);
        StreamLogAppender second(order);
        TeeLogAppender tee(row.first ? &first : nullptr, row.second ? &second : nullptr);
        Logger logger(tee);
        logger.log(Logger::LOG_INFO, "f", 1, "g", "m");
        const std::string one = "[f:1 (g)]\n\tINFO: m\n";
        EXPECT_EQ(order.str(), std::string(row.first ? one : "") + (row.second ? one : ""));
    }
}

TEST(DefaultLogger, IsOneObjectAndWithExtraAppenderRestoresThePrevious) {
    // Declared first and so destroyed last, after base and extra; the logger below still names
    // base when the test body ends.
    DefaultLoggerCapture guard;
    Logger& logger = Logger::defaultLogger();
    EXPECT_EQ(&logger, &Logger::defaultLogger());
    EXPECT_EQ(&logger.getAppender(), &Logger::defaultLogger().getAppender());

    RecordingAppender base;
    RecordingAppender extra;
    logger.setAppender(base);
    {
        // Lasts to the end of the block: "both" reaches base and extra, "base only" just base,
        // hence two events against one.
        WithExtraLogAppender with(extra);
        logger.log(Logger::LOG_INFO, "f", 1, "g", "both");
    }
    logger.log(Logger::LOG_INFO, "f", 1, "g", "base only");
    ASSERT_EQ(base.events.size(), 2u);
    ASSERT_EQ(extra.events.size(), 1u);
    EXPECT_EQ(extra.events[0].message, "both");
    EXPECT_EQ(&logger.getAppender(), &base);
}

// Counts how often a log point formats its message.
struct Counted {
    // A pointer, because the log points below build temporary Counted objects while the count has
    // to stay in the test's own variable.
    int* count;
};
std::ostream& operator<<(std::ostream& out, const Counted& c) {
    ++*c.count;
    return out << "counted";
}

TEST(LogPoint, BuildsTheMessageOnlyWhenLoggable) {
    DefaultLoggerCapture sink;
    int count = 0;

    Logger::defaultLogger().setLogLevel(Logger::LOG_ERROR);
    TW_LOG_TRACE("value " << Counted{&count});
    TW_LOG_WARNING("value " << Counted{&count});
    // Zero shows that the stream expression was not evaluated at either level below the threshold.
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(sink.events.empty());

    Logger::defaultLogger().setLogLevel(Logger::LOG_TRACE);
    TW_LOG_TRACE("value " << Counted{&count});
    // Exactly one: the macro must not evaluate its argument twice.
    EXPECT_EQ(count, 1);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].message, "value counted");
    EXPECT_EQ(sink.events[0].fileName, "logger_test.cpp");
    // GoogleTest turns a TEST body into a method called TestBody, which is the function the log
    // point sees.
    EXPECT_EQ(sink.events[0].functionName, "TestBody");
}

}  // namespace
