// A launch-data block of more than 4 GiB: its size must not be narrowed to 32 bits, where it
// would look small enough for a small buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ErrorHandling.h"
#include "JvmLauncher.h"
#include "JvmLauncherLib.h"
#include "RecordingAppender.h"
#include "RuntimeTestSupport.h"

namespace {

using testing_support::DefaultLoggerCapture;
using testing_support::StandInRecord;

TEST(HugeLaunchData, SizeBeyondInt32IsRefusedAndNothingStarts) {
    const std::uint64_t argLength = (std::uint64_t(1) << 32) + 1;
    Jvm jvm;
    jvm.jvmLibPath = TW_FAKE_JLI;
    jvm.args.emplace_back("exe");
    jvm.args.emplace_back(argLength, 'x');
    // Each pointer array starts at a multiple of 8; the environment's are empty.
    auto aligned = [](std::uint64_t at) { return (at + 7) / 8 * 8; };
    const std::uint64_t size =
        aligned(aligned(40 + std::string(TW_FAKE_JLI).size() + 1) + 3 * 8 + 4 + argLength + 1);
    const std::string reason =
        "JvmlLauncherData needs " + std::to_string(size) + " bytes, more than 2147483647";

    {
        const JvmlLauncherApiTable& api = *jvmLauncherGetAPI();
        DefaultLoggerCapture log;
        JvmlLauncherHandle handle = jvm.exportLauncher();
        EXPECT_EQ(api.getJvmlLauncherDataSize(handle), -1);
        // Large enough for what a 32-bit narrowing of the size would claim.
        std::vector<unsigned char> buffer(4096, 0x33);
        EXPECT_EQ(api.initJvmlLauncherData(handle, buffer.data(), 4096), nullptr);
        EXPECT_EQ(buffer, std::vector<unsigned char>(4096, 0x33));
        int32_t sizeOut = 7;
        EXPECT_EQ(jvmLauncherCreateJvmlLauncherData(&api, handle, &sizeOut), nullptr);
        EXPECT_EQ(sizeOut, 7);

        std::vector<std::string> errorFunctions;
        for (const LogEvent& event : log.events) {
            if (event.logLevel == "ERROR") {
                errorFunctions.push_back(event.functionName);
                EXPECT_NE(event.message.find(reason), std::string::npos) << event.message;
            }
        }
        EXPECT_EQ(errorFunctions,
                  (std::vector<std::string>{"getJvmlLauncherDataSize", "initJvmlLauncherData",
                                            "getJvmlLauncherDataSize"}));
    }

    const StandInRecord record(0);
    DefaultLoggerCapture log;
    try {
        jvm.launch();
        FAIL() << "no exception";
    } catch (const TwError<std::runtime_error>& e) {
        EXPECT_STREQ(e.rawMessage(), "Failed to launch JVM");
    }
    EXPECT_EQ(record.calls(), 0);
}

}  // namespace
