// Jvm::launch against the stand-in runtime library: the exact call, the failures, and no library
// reference left behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ErrorHandling.h"
#include "JvmLauncher.h"
#include "RecordingAppender.h"
#include "RuntimeTestSupport.h"

namespace {

using testing_support::DefaultLoggerCapture;
using testing_support::EnvGuard;
using testing_support::isLoaded;
using testing_support::recordedCall;
using testing_support::StandInRecord;

// Each test starts and ends with the test library unloaded. The check before the body matters as
// much as the one after: a library already loaded by something else would make a leftover
// reference from launch impossible to tell apart.
class LaunchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(isLoaded(TW_FAKE_JLI));
        jvm.jvmLibPath = TW_FAKE_JLI;
        // The list includes an argument with a space and an empty one, which would be split or
        // lost if the arguments were ever joined into one string.
        jvm.args = {"/b/Contents/MacOS/app",
                    "-classpath",
                    "/b/Contents/app/a.jar:b.jar",
                    "-Dtarnwick.app-path=/b/Contents/MacOS/app",
                    "pkg.Main",
                    "arg one",
                    ""};
        jvm.addEnvVariable("TW_TEST_LIB_PATH", "/lib:/b/Contents/app");
    }
    void TearDown() override {
        EXPECT_FALSE(isLoaded(TW_FAKE_JLI)) << "launch kept a library reference";
    }

    // Launching sets this variable in the test process itself, so the guard has to surround every
    // test.
    EnvGuard libPath{"TW_TEST_LIB_PATH"};
    Jvm jvm;
};

TEST_F(LaunchTest, StartsTheRuntimeWithTheExactCommandLineAndEnvironment) {
    ::unsetenv("TW_TEST_LIB_PATH");
    const std::vector<std::string> argsBefore = jvm.args;
    // The first value is what the library's launch function returns; the second names the variable
    // whose value it notes at the time of the call.
    const StandInRecord record(0, "TW_TEST_LIB_PATH");
    DefaultLoggerCapture log;
    jvm.launch();

    const std::string firstCall = record.text();
    ASSERT_EQ(record.calls(), 1);
    // A position of 0 means that the record begins with this text; the environment lines follow it
    // and are searched for separately.
    EXPECT_EQ(firstCall.find("call depth=1\n" + recordedCall(argsBefore)), 0u) << firstCall;
    EXPECT_NE(firstCall.find("\nenv.TW_TEST_LIB_PATH=/lib:/b/Contents/app\n"), std::string::npos)
        << firstCall;

    const std::vector<std::string> traces = log.messages("TRACE");
    // Measuring, measuring again inside the fill, the fill itself and then the library's path: the
    // block is complete before the library is traced.
    ASSERT_EQ(traces.size(), 4u);
    EXPECT_EQ(traces[0].find("Need "), 0u);
    EXPECT_EQ(traces[1], traces[0]);
    EXPECT_EQ(traces[2].find("Initialized "), 0u);
    EXPECT_EQ(traces[3], std::string("JVM library: \"") + TW_FAKE_JLI + "\"");

    // Launching leaves the Jvm as it was, so it can be launched again.
    EXPECT_EQ(jvm.args, argsBefore);
    EXPECT_EQ(jvm.getEnvVarNames().size(), 1u);
    jvm.launch();
    // Calls are appended to the record, so two identical launches give the same text twice.
    EXPECT_EQ(record.text(), firstCall + firstCall);
}

TEST_F(LaunchTest, NonZeroResultFailsTheLaunch) {
    const StandInRecord record(1);
    try {
        jvm.launch();
        FAIL() << "no exception";
    } catch (const TwError<std::runtime_error>& e) {
        // The raw message is the bare text, while what() puts the source file, line and function
        // in front of it.
        EXPECT_STREQ(e.rawMessage(), "Failed to launch JVM");
        EXPECT_EQ(std::string(e.what()).find("JvmLauncher.cpp("), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find(") at launch(): "), std::string::npos);
    }
    // The library was reached once, so the failure comes from its result and is not retried.
    EXPECT_EQ(record.calls(), 1);
}

TEST_F(LaunchTest, LibraryFailuresPassThroughAfterTheBlockIsBuilt) {
    struct Case {
        std::string lib;
        std::string messageStart;
    };
    // One case for each stage: the file cannot be opened, the symbol is absent, and the symbol
    // exists but is data that must not be called.
    const Case cases[] = {
        {"/nonexistent/libjli.dylib", "dlopen(/nonexistent/libjli.dylib) failed. Error: "},
        {TW_NO_JLI, std::string("dlsym(") + TW_NO_JLI + ", JLI_Launch) failed. Error: "},
        {TW_DATA_JLI, std::string("Failed to find JLI_Launch in \"") + TW_DATA_JLI +
                          "\": the symbol is not a function"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lib);
        jvm.jvmLibPath = c.lib;
        try {
            jvm.launch();
            ADD_FAILURE() << "no exception";
        } catch (const TwError<std::runtime_error>& e) {
            // Only the start is compared, because the system's own error text follows it and
            // differs between platforms.
            EXPECT_EQ(std::string(e.rawMessage()).find(c.messageStart), 0u) << e.rawMessage();
        }
        // In the last two cases the library was opened before the failure, so it has to be
        // released on the way out of the exception.
        EXPECT_FALSE(isLoaded(c.lib));
    }
}

}  // namespace
