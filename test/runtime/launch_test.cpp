#include <string>
#include <vector>

#include "ErrorHandling.h"
#include "JvmLauncher.h"
#include "RuntimeTestSupport.h"

namespace {

using runtime_test::EnvGuard;
using runtime_test::FakeJliLibrary;
using runtime_test::isLoaded;
using runtime_test::LogCapture;

class LaunchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(isLoaded(FAKE_JLI));
        jvm.jvmLibPath = FAKE_JLI;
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
        EXPECT_FALSE(isLoaded(FAKE_JLI)) << "launch kept a library reference";
    }

    EnvGuard libPath{"TW_TEST_LIB_PATH"};
    Jvm jvm;
};

TEST_F(LaunchTest, StartsTheRuntimeWithTheExactCommandLineAndEnvironment) {
    ::unsetenv("TW_TEST_LIB_PATH");
    const std::vector<std::string> argsBefore = jvm.args;
    FakeJliLibrary fake(0);
    LogCapture log;
    jvm.launch();

    ASSERT_EQ(fake.callCount(), 1);
    const FakeJliCall& call = fake.lastCall();
    EXPECT_EQ(call.argc, 7);
    EXPECT_EQ(call.argv, argsBefore);
    EXPECT_TRUE(call.argvNullAtArgc);
    EXPECT_EQ(call.pname, "\"java\"");
    EXPECT_EQ(call.lname, "\"java\"");
    EXPECT_EQ(call.fullversion, "\"\"");
    int found = 0;
    for (const std::string& e : call.environment) {
        found += e == "TW_TEST_LIB_PATH=/lib:/b/Contents/app";
    }
    EXPECT_EQ(found, 1);

    const std::vector<std::string> traces = log.messages("TRACE");
    ASSERT_EQ(traces.size(), 4u);
    EXPECT_EQ(traces[0].find("Need "), 0u);
    EXPECT_EQ(traces[1], traces[0]);
    EXPECT_EQ(traces[2].find("Initialized "), 0u);
    EXPECT_EQ(traces[3], std::string("JVM library: \"") + FAKE_JLI + "\"");

    // Launching leaves the Jvm as it was, so it can be launched again.
    EXPECT_EQ(jvm.args, argsBefore);
    EXPECT_EQ(jvm.getEnvVarNames().size(), 1u);
    jvm.launch();
    EXPECT_EQ(fake.callCount(), 2);
    EXPECT_EQ(fake.lastCall().argv, argsBefore);
}

TEST_F(LaunchTest, NonZeroResultFailsTheLaunch) {
    FakeJliLibrary fake(1);
    try {
        jvm.launch();
        FAIL() << "no exception";
    } catch (const TwError<std::runtime_error>& e) {
        EXPECT_STREQ(e.rawMessage(), "Failed to launch JVM");
        EXPECT_EQ(std::string(e.what()).find("JvmLauncher.cpp("), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find(") at launch(): "), std::string::npos);
    }
    EXPECT_EQ(fake.callCount(), 1);
}

TEST_F(LaunchTest, LibraryFailuresPassThroughAfterTheBlockIsBuilt) {
    struct Case {
        std::string lib;
        std::string messageStart;
    };
    const Case cases[] = {
        {"/nonexistent/libjli.dylib", "dlopen(/nonexistent/libjli.dylib) failed. Error: "},
        {NO_JLI, std::string("dlsym(") + NO_JLI + ", JLI_Launch) failed. Error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lib);
        jvm.jvmLibPath = c.lib;
        try {
            jvm.launch();
            ADD_FAILURE() << "no exception";
        } catch (const TwError<std::runtime_error>& e) {
            EXPECT_EQ(std::string(e.rawMessage()).find(c.messageStart), 0u) << e.rawMessage();
        }
        EXPECT_FALSE(isLoaded(c.lib));
    }
}

}  // namespace
