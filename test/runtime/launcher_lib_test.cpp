// The exported interface functions: packing a launcher handle through a table, starting the
// runtime from the block, and the interface's own debug log.
#include "JvmLauncherLib.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "JvmLauncher.h"
#include "LineMask.h"
#include "RuntimeTestSupport.h"
#include "StderrCapture.h"

namespace {

using testing_support::EnvGuard;
using testing_support::maskLineNumbers;
using testing_support::recordedCall;
using testing_support::StandInRecord;
using testing_support::StderrCapture;

// A table of the test's own that records the calls made into it.
struct TableState {
    std::vector<std::string> calls;
    // What recordSize answers; zero or less stands for a launcher that cannot be measured.
    int32_t size = 0;
    bool initFails = false;
};
// Global because the table holds plain function pointers, which have no way to carry a context.
// Every case must therefore reset it before it calls in.
TableState state;

void recordClose(JvmlLauncherHandle) { state.calls.push_back("close"); }
int32_t recordSize(JvmlLauncherHandle) {
    state.calls.push_back("size");
    return state.size;
}
// Returns the caller's buffer without writing to it, so a block obtained through this table has no
// meaningful contents and may only be compared with null and freed.
JvmlLauncherData* recordInit(JvmlLauncherHandle, void* buffer, int32_t size) {
    state.calls.push_back("init " + std::to_string(size));
    return state.initFails ? nullptr : static_cast<JvmlLauncherData*>(buffer);
}
const JvmlLauncherApiTable recordingTable = {recordClose, recordSize, recordInit};

// Once the handle is not null it is closed on every path, whether the size is unusable, the fill
// is refused or all goes well, and always as the last call. A null handle reaches no function of
// the table at all, not even close.
TEST(CreateJvmlLauncherData, FollowsTheTableAndAlwaysClosesTheHandle) {
    struct Case {
        const char* name;
        bool nullHandle;
        int32_t size;
        bool initFails;
        std::vector<std::string> calls;
        bool block;
    };
    const Case cases[] = {
        {"null handle", true, 64, false, {}, false},
        {"size 0", false, 0, false, {"size", "close"}, false},
        {"size -1", false, -1, false, {"size", "close"}, false},
        {"fill refused", false, 64, true, {"size", "init 64", "close"}, false},
        {"filled", false, 64, false, {"size", "init 64", "close"}, true},
    };
    // Only its address is used, as a handle that is not null; the recording functions never look
    // at it.
    int handleTarget = 0;
    for (const Case& c : cases) {
        // Each case runs with and without a place for the size, since passing null for it is
        // allowed and must not change the calls made.
        for (bool withSizeOut : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (withSizeOut ? ", size wanted" : ""));
            state = TableState();
            state.size = c.size;
            state.initFails = c.initFails;
            // A marker that no case has as its size, so it shows whether the output was written.
            // It must survive every failure.
            int32_t sizeOut = 12345;
            JvmlLauncherData* block = jvmLauncherCreateJvmlLauncherData(
                &recordingTable, c.nullHandle ? nullptr : &handleTarget,
                withSizeOut ? &sizeOut : nullptr);
            EXPECT_EQ(block != nullptr, c.block);
            EXPECT_EQ(state.calls, c.calls);
            EXPECT_EQ(sizeOut, c.block && withSizeOut ? c.size : 12345);
            // The block belongs to the caller and is released with free. In the failing cases it
            // is null, which free accepts.
            std::free(block);
        }
    }
}

std::string launchDataSummary(const JvmlLauncherData* data) {
    return std::string(data->jliLibPath) + " argc=" + std::to_string(data->jliArgc) +
           " env=" + std::to_string(data->envVarCount);
}

TEST(CreateJvmlLauncherData, PacksAJvmThroughTheLaunchersTable) {
    Jvm jvm;
    jvm.jvmLibPath = "/rt/lib/libjli.dylib";
    jvm.args = {"exe", "Main"};
    jvm.addEnvVariable("A", "1");
    int32_t size = 0;
    // The exported handle is not kept or closed here, because the packing function closes it
    // itself.
    JvmlLauncherData* data =
        jvmLauncherCreateJvmlLauncherData(jvmLauncherGetAPI(), jvm.exportLauncher(), &size);
    ASSERT_NE(data, nullptr);
    // The header and the path to 61, argv from 64 and its strings to 97, the names from 104 to 114,
    // the values from 120.
    EXPECT_EQ(size, 120 + 8 + 2);
    EXPECT_EQ(launchDataSummary(data), "/rt/lib/libjli.dylib argc=2 env=1");
    // One free releases everything: the arrays and strings lie inside the same block.
    std::free(data);
}

// Holds its own reference to the test library while a test calls jvmLauncherStartJvm directly, so
// the function address stays valid. Each test packs one Jvm into a block, passes it on with that
// address and leaves the release of both to the teardown.
class StartJvmTest : public ::testing::Test {
  protected:
    // The library was already opened when the members were initialised; this only stops the test,
    // with the loader's reason, if that failed.
    void SetUp() override { ASSERT_NE(standIn, nullptr) << ::dlerror(); }
    // Runs even after a failed setup, when there may be neither a block nor a library.
    void TearDown() override {
        std::free(block);
        if (standIn != nullptr) {
            ::dlclose(standIn);
        }
    }

    // The stand-in's JLI_Launch, through the test's own reference.
    void* startFunction() { return ::dlsym(standIn, "JLI_Launch"); }

    // Keeps the block in the fixture so that it is freed even if the test stops early. A second
    // call in one test would replace the pointer, leaving the first block unfreed.
    JvmlLauncherData* pack(const Jvm& jvm) {
        block =
            jvmLauncherCreateJvmlLauncherData(jvmLauncherGetAPI(), jvm.exportLauncher(), nullptr);
        return block;
    }

    void* standIn = ::dlopen(TW_FAKE_JLI, RTLD_LAZY);
    EnvGuard debug{"TARNWICK_DEBUG"};
    EnvGuard a{"TW_TEST_A"};
    EnvGuard b{"TW_TEST_B"};
    JvmlLauncherData* block = nullptr;
};

TEST_F(StartJvmTest, SetsTheEnvironmentThenPassesTheFourteenArguments) {
    // Several variables to be noted are separated by colons; 42 is the result that must come back
    // unchanged.
    const StandInRecord record(42, "TW_TEST_A:TW_TEST_B");
    ::unsetenv("TARNWICK_DEBUG");
    ::setenv("TW_TEST_A", "old", 1);
    Jvm jvm;
    jvm.jvmLibPath = "/x/lib";
    jvm.args = {"/b/Contents/MacOS/app", "-cp", "a b", ""};
    // The first variable has to replace the value "old" set above. The second has an empty value,
    // which must leave it set and empty instead of unset.
    jvm.addEnvVariable("TW_TEST_A", "new").addEnvVariable("TW_TEST_B", "");
    ASSERT_NE(pack(jvm), nullptr);

    EXPECT_EQ(jvmLauncherStartJvm(block, startFunction()), 42);

    // DYLD_LIBRARY_PATH is recorded too, though this Jvm does not set it, so the expected text
    // takes whatever value the test process has, or "(null)" if there is none.
    EXPECT_EQ(record.text(),
              "call depth=1\n" + recordedCall(jvm.args) + "env.DYLD_LIBRARY_PATH=" +
                  (std::getenv("DYLD_LIBRARY_PATH") != nullptr ? std::getenv("DYLD_LIBRARY_PATH")
                                                               : "(null)") +
                  "\nenv.TW_TEST_A=new\nenv.TW_TEST_B=\n");
}

TEST_F(StartJvmTest, DebugLinesComeBeforeTheEnvironmentIsSet) {
    const StandInRecord record(0);
    ::setenv("TARNWICK_DEBUG", "true", 1);
    ::unsetenv("TW_TEST_B");
    Jvm jvm;
    jvm.jvmLibPath = "/x/lib";
    jvm.args = {"exe", "Main"};
    // A name that contains '=' is refused by setenv. It is placed first so that the test can show
    // the pair after it still being set.
    jvm.addEnvVariable("BAD=NAME", "x").addEnvVariable("TW_TEST_B", "set");
    ASSERT_NE(pack(jvm), nullptr);

    StderrCapture err;
    EXPECT_EQ(jvmLauncherStartJvm(block, startFunction()), 0);
    // All lines about the block come before the first setenv, so its failure is reported last, by
    // the index of the pair. Line numbers are masked to keep the text independent of edits to the
    // source.
    EXPECT_EQ(maskLineNumbers(err.text()),
              "JvmLauncherLib.cpp:N: jli lib: [/x/lib]\n"
              "JvmLauncherLib.cpp:N: jli arg[0]: [exe]\n"
              "JvmLauncherLib.cpp:N: jli arg[1]: [Main]\n"
              "JvmLauncherLib.cpp:N: env var[0]: BAD=NAME=[x]\n"
              "JvmLauncherLib.cpp:N: env var[1]: TW_TEST_B=[set]\n"
              "JvmLauncherLib.cpp:N: setenv(0) failed\n");
    // The refused pair stops nothing.
    EXPECT_EQ(record.calls(), 1);
    EXPECT_STREQ(std::getenv("TW_TEST_B"), "set");
}

TEST_F(StartJvmTest, QuietWithoutDebugAndWithoutVariables) {
    const StandInRecord record(-3);
    ::setenv("TARNWICK_DEBUG", "TRUE", 1);
    Jvm jvm;
    jvm.args = {"exe"};
    ASSERT_NE(pack(jvm), nullptr);
    StderrCapture err;
    // A negative result passes through as well; it is not taken for an error of the launcher.
    EXPECT_EQ(jvmLauncherStartJvm(block, startFunction()), -3);
    EXPECT_EQ(err.text(), "");
}

// The whole value is compared, so a different case, a trailing space or "1" leaves the log off.
// The file name is cut after the last slash or backslash, whichever comes later:
// "a\\b/c\\file.cpp" gives "file.cpp", and a path that ends in a slash gives an empty name.
TEST(JvmLauncherLog, WritesOnlyWhenDebugIsExactlyTrue) {
    EnvGuard debug("TARNWICK_DEBUG");
    struct Case {
        const char* value;  // null: unset
        const char* file;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "a/b/c", ""},
        {"TRUE", "a/b/c", ""},
        {"1", "a/b/c", ""},
        {"true ", "a/b/c", ""},
        {"", "a/b/c", ""},
        {"true", "a/b/c", "c:7: n=5 s=[x]\n"},
        {"true", "file.cpp", "file.cpp:7: n=5 s=[x]\n"},
        {"true", "a\\b/c\\file.cpp", "file.cpp:7: n=5 s=[x]\n"},
        {"true", "/abs/dir/", ":7: n=5 s=[x]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value == nullptr ? "unset" : c.value) + " " + c.file);
        if (c.value == nullptr) {
            ::unsetenv("TARNWICK_DEBUG");
        } else {
            ::setenv("TARNWICK_DEBUG", c.value, 1);
        }
        // A new capture for each case, so text from an earlier one cannot satisfy or spoil the
        // comparison.
        StderrCapture err;
        jvmLauncherLog(c.file, 7, "n=%d s=[%s]", 5, "x");
        EXPECT_EQ(err.text(), c.expected);
    }
}

TEST(JvmLauncherLog, ReadsTheVariableAtEveryCall) {
    EnvGuard debug("TARNWICK_DEBUG");
    StderrCapture err;
    ::setenv("TARNWICK_DEBUG", "true", 1);
    jvmLauncherLog("f", 1, "on");
    ::setenv("TARNWICK_DEBUG", "false", 1);
    jvmLauncherLog("f", 2, "off");
    ::setenv("TARNWICK_DEBUG", "true", 1);
    jvmLauncherLog("f", 3, "on again");
    // The middle line is missing and the third is there, so the setting is neither remembered from
    // the first call nor switched off for good by the second.
    EXPECT_EQ(err.text(), "f:1: on\nf:3: on again\n");
}

}  // namespace
