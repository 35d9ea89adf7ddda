// The message builder, TwError, joined messages and the reporters.
#include "ErrorHandling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Logger.h"
#include "RecordingAppender.h"

namespace {

// Text can be given to the constructor or streamed in later, and both end up in one string. A
// builder that received nothing gives an empty string.
TEST(MessageBuilder, StreamsTextNumbersAndPointers) {
    EXPECT_EQ(tstrings::any().str(), "");
    EXPECT_EQ((tstrings::any("abc") << 42 << "x").str(), "abc42x");
    // This is the largest unsigned 64-bit number; it would come out as -1 if it passed through a
    // signed type.
    EXPECT_EQ((tstrings::any(std::string("n=")) << -7 << ' ' << 18446744073709551615ull).str(),
              "n=-7 18446744073709551615");
    // The address is made up and only printed, never read through.
    const void* p = reinterpret_cast<const void*>(0x1f);
    EXPECT_EQ((tstrings::any() << p).str(), "0x1f");
}

TEST(TwError, FullMessagePutsTheRaisePositionInFront) {
    struct Row {
        const char* file;
        const char* message;
        const char* full;
    };
    // The file name is what follows the last slash or backslash, whichever comes later, so mixed
    // paths work. A path that ends in a separator leaves an empty name, and an empty message still
    // gets the full prefix.
    const Row rows[] = {
        {"/src/share/native/common/Unit.cpp", "boom", "Unit.cpp(17) at fn(): boom"},
        {"Unit.cpp", "boom", "Unit.cpp(17) at fn(): boom"},
        {"src\\dir/mixed\\Unit.cpp", "boom", "Unit.cpp(17) at fn(): boom"},
        {"src/dir/", "boom", "(17) at fn(): boom"},
        {"a/b.cpp", "", "b.cpp(17) at fn(): "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        try {
            // The error is caught through TwErrorBase, which gives the raw message without knowing
            // the standard exception type it is combined with.
            throw makeException(tstrings::any() << row.message, SourceCodePos(row.file, "fn", 17));
        } catch (const TwErrorBase& e) {
            EXPECT_STREQ(e.rawMessage(), row.message);
            // The cast goes from the base to the standard exception side of the same object. On a
            // reference it throws std::bad_cast if the object has no such side, which would fail
            // the test.
            EXPECT_STREQ(dynamic_cast<const std::runtime_error&>(e).what(), row.full);
        }
    }
    // A plain string works in place of a builder, and the error can be held as a value without
    // being thrown.
    const TwError<std::runtime_error> e = makeException("plain", SourceCodePos("x/y.cpp", "g", 3));
    EXPECT_STREQ(e.what(), "y.cpp(3) at g(): plain");
    EXPECT_STREQ(e.rawMessage(), "plain");
}

TEST(JoinErrorMessages, TrimsAndPicksTheSeparator) {
    struct Row {
        const char* a;
        const char* b;
        const char* joined;
    };
    // Blanks are cut from the end of the first text and from both ends of the second; leading
    // blanks of the first stay. If the first then ends in one of . : ; , ! ? a single blank joins
    // the two, otherwise ". " does. If either text is empty after trimming, the other stands alone
    // without a separator.
    const Row rows[] = {
        {"Bad file", "no access", "Bad file. no access"},
        {"Bad file:  ", "no access", "Bad file: no access"},
        {"Bad file;", "x", "Bad file; x"},
        {"Bad file.", "x", "Bad file. x"},
        {"Bad,", "x", "Bad, x"},
        {"Bad!", "x", "Bad! x"},
        {"Bad?", "x", "Bad? x"},
        {"Bad ?\t\n", "  x  ", "Bad ? x"},
        {"  lead", "x", "  lead. x"},
        {"first  ", " \t ", "first"},
        {"first", "", "first"},
        {" \n ", "  second \r", "second"},
        {"", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("'") + row.a + "' + '" + row.b + "'");
        EXPECT_EQ(joinErrorMessages(row.a, row.b), row.joined);
    }
}

TEST(Reporters, LogOneErrorEventAtTheCatchSite) {
    testing_support::DefaultLoggerCapture sink;
    // Reports bypass the threshold.
    Logger::defaultLogger().setLogLevel(Logger::LOG_ERROR);

    // The catch site differs from the raise position in file, function and line, so a mix-up of
    // the two would show in the fields checked below.
    const SourceCodePos catchSite("boundary/Catcher.cpp", "catcher", 99);
    // The raise position survives only inside the message text, which is taken from what(); the
    // event's own fields name the place of the catch.
    reportError(catchSite, makeException("raised", SourceCodePos("raise/Raiser.cpp", "raiser", 5)));
    reportError(catchSite, std::runtime_error("plain text"));
    reportUnknownError(catchSite);

    const char* const messages[] = {
        "Exception with message 'Raiser.cpp(5) at raiser(): raised' caught",
        "Exception with message 'plain text' caught",
        "Unknown exception caught",
    };
    // Fatal on a wrong count, since the loop below indexes three events.
    ASSERT_EQ(sink.events.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(messages[i]);
        EXPECT_EQ(sink.events[i].message, messages[i]);
        EXPECT_EQ(sink.events[i].logLevel, "ERROR");
        EXPECT_EQ(sink.events[i].fileName, "Catcher.cpp");
        EXPECT_EQ(sink.events[i].functionName, "catcher");
        EXPECT_EQ(sink.events[i].lineNum, 99);
    }
}

}  // namespace
