// A real Java runtime started through Jvm::launch in a child process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Subprocess.h"

namespace {

using testing_support::describe;
using testing_support::ProcessOptions;
using testing_support::runProcess;

// The JVM's threads outlive what LeakSanitizer can account for at exit; the child alone runs
// without leak detection.
ProcessOptions childOptions() {
    ProcessOptions options;
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Added after the inherited options so that those stay in force; the colon separates the
    // entries.
    options.setEnv["ASAN_OPTIONS"] = std::string(asan == nullptr ? "" : asan) + ":detect_leaks=0";
    // Each of these could alter the compared output: debug lines and the JVM's notice about
    // picked-up options go to stderr, and an inherited TW_HELLO could hide that the launcher
    // failed to set it.
    options.unsetEnv = {"TARNWICK_DEBUG", "TW_HELLO", "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS"};
    return options;
}

TEST(RealJvm, RunsAJavaClassAndReturns) {
    const auto result =
        runProcess({REAL_JVM_PROBE, REAL_JLI, JAVA_CLASSES, "first arg", "", "-x"}, childOptions());
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    // The empty argument keeps its place and "-x" goes to the class instead of the runtime. The
    // second line shows that control comes back to the caller after Java's main has ended.
    EXPECT_EQ(result.out,
              "Hello [first arg] [] [-x] TW_HELLO=from the launcher app-path=true\n"
              "launch returned\n");
    EXPECT_EQ(result.err, "");
}

TEST(RealJvm, FailingMainFailsTheLaunch) {
    const auto result =
        runProcess({REAL_JVM_PROBE, REAL_JLI, JAVA_CLASSES, "fail"}, childOptions());
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    // Without "launch returned" in the output, the launch must have left through an exception.
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("java.lang.IllegalStateException: asked to fail"), std::string::npos)
        << describe(result);
    const std::string last = "Failed to launch JVM\n";
    // Guards the unsigned subtraction below, which would wrap around for a shorter text.
    ASSERT_GE(result.err.size(), last.size());
    EXPECT_EQ(result.err.substr(result.err.size() - last.size()), last) << describe(result);
}

}  // namespace
