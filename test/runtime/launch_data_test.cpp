// The launch-data block: its byte layout, its measured size and the table that fills it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "JvmLauncher.h"
#include "JvmLauncherLib.h"
#include "RecordingAppender.h"

namespace {

using testing_support::DefaultLoggerCapture;
typedef std::vector<unsigned char> Bytes;

// The header comes to 40 bytes: an 8-byte pointer, two 4-byte counts at 8 and 12, then three
// 8-byte pointers at 16, 24 and 32, with no padding between them. The tests below use these
// offsets as plain numbers, so a changed field or a platform with 4-byte pointers stops the build
// here before any of them can compare the wrong bytes.
static_assert(sizeof(JvmlLauncherData) == 40, "header size");
static_assert(offsetof(JvmlLauncherData, jliLibPath) == 0, "jliLibPath");
static_assert(offsetof(JvmlLauncherData, jliArgc) == 8, "jliArgc");
static_assert(offsetof(JvmlLauncherData, envVarCount) == 12, "envVarCount");
static_assert(offsetof(JvmlLauncherData, jliArgv) == 16, "jliArgv");
static_assert(offsetof(JvmlLauncherData, envVarNames) == 24, "envVarNames");
static_assert(offsetof(JvmlLauncherData, envVarValues) == 32, "envVarValues");

const JvmlLauncherApiTable& api() { return *jvmLauncherGetAPI(); }

// A launcher handle that is closed at scope exit.
class Handle {
  public:
    // Exporting hands this object a handle that it must close exactly once. Copying is deleted
    // because two copies would close the same handle twice.
    explicit Handle(const Jvm& jvm) : handle(jvm.exportLauncher()) {}
    ~Handle() { api().closeHandle(handle); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Lets a Handle be passed straight to the table's functions. Ownership stays here, so the
    // converted value must not be closed by the callee or used after this scope ends.
    operator JvmlLauncherHandle() const { return handle; }

  private:
    JvmlLauncherHandle handle;
};

// Stores the address itself, not what it points to. Copying bytes avoids any demand on the
// alignment of the image; the caller must leave room for a whole pointer at that offset.
void putPointer(Bytes& image, size_t at, const void* value) {
    std::memcpy(&image[at], &value, sizeof(value));
}

// The terminating null is copied too, so "bc" takes three bytes.
void putText(Bytes& image, size_t at, const char* text) {
    std::memcpy(&image[at], text, std::strlen(text) + 1);
}

void putInt(Bytes& image, size_t at, int32_t value) { std::memcpy(&image[at], &value, 4); }

// Strings of lengths that leave every array after them to be padded to a pointer's alignment.
TEST(JvmlLauncherData, LayoutIsPinnedByteForByte) {
    // The path takes 40 to 50 and is padded to 56. Three argv pointers reach 80, "a" and "bc" end
    // at 85, padded to 88. One name pointer reaches 96 and "N" ends at 98, padded to 104. One
    // value pointer reaches 112 and "vv" ends at 115. Nothing pads the end of the block.
    Jvm jvm;
    jvm.jvmLibPath = "/x/lib.so";
    jvm.args = {"a", "bc"};
    jvm.addEnvVariable("N", "vv");
    Handle handle(jvm);

    ASSERT_EQ(api().getJvmlLauncherDataSize(handle), 115);
    // The filler differs from the zeros in the expected image, so the comparison also proves that
    // the padding at 50 to 55, 85 to 87 and 98 to 103 is written as zero and not skipped.
    Bytes block(115, 0xAB);
    const unsigned char* b = block.data();
    ASSERT_EQ(api().initJvmlLauncherData(handle, block.data(), 115),
              reinterpret_cast<const JvmlLauncherData*>(b));

    // Pointers in the block are absolute addresses into the block itself, so the image has to be
    // built from the real block's address. For the same reason a filled block cannot be moved by
    // copying its bytes: the copy would still point into the first one.
    Bytes expected(115, 0);
    putPointer(expected, 0, b + 40);    // jliLibPath
    putInt(expected, 8, 2);             // jliArgc
    putInt(expected, 12, 1);            // envVarCount
    putPointer(expected, 16, b + 56);   // jliArgv
    putPointer(expected, 24, b + 88);   // envVarNames
    putPointer(expected, 32, b + 104);  // envVarValues
    putText(expected, 40, "/x/lib.so");
    putPointer(expected, 56, b + 80);
    putPointer(expected, 64, b + 82);
    putPointer(expected, 72, nullptr);
    putText(expected, 80, "a");
    putText(expected, 82, "bc");
    putPointer(expected, 88, b + 96);
    putText(expected, 96, "N");
    putPointer(expected, 104, b + 112);
    putText(expected, 112, "vv");
    EXPECT_EQ(block, expected);
}

// JLI_Launch indexes argv as any array, which must then be aligned for a pointer, whatever the
// lengths of the strings before it.
TEST(JvmlLauncherData, ArraysAreAlignedForEveryStringLength) {
    // Lengths from 0 to twice the alignment less one pass through every remainder twice, so each
    // possible amount of padding occurs before an array.
    for (size_t length = 0; length != 2 * alignof(char*); ++length) {
        SCOPED_TRACE(length);
        Jvm jvm;
        jvm.jvmLibPath = std::string(length, 'p');
        // The second argument and the second variable have fixed text, so that a wrong step from
        // one array entry to the next shows up whatever the varying length is.
        jvm.args = {std::string(length, 'a'), "b"};
        jvm.addEnvVariable(std::string(length, 'N'), std::string(length, 'v'));
        jvm.addEnvVariable("M", "w");
        Handle handle(jvm);
        const int32_t size = api().getJvmlLauncherDataSize(handle);
        // Must hold before the size is used below: a result of -1 would turn into a huge unsigned
        // element count.
        ASSERT_GT(size, 0);
        // As malloc aligns it.
        std::vector<char*> storage((size + sizeof(char*) - 1) / sizeof(char*));
        const JvmlLauncherData* data = api().initJvmlLauncherData(handle, storage.data(), size);
        ASSERT_NE(data, nullptr);
        // The three arrays follow strings of different total lengths, so each needs its own
        // padding and is checked by itself.
        for (char** array : {data->jliArgv, data->envVarNames, data->envVarValues}) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array) % alignof(char*), 0u);
        }
        EXPECT_EQ(data->jliArgv[0], jvm.args[0]);
        EXPECT_EQ(data->jliArgv[1], jvm.args[1]);
        EXPECT_EQ(data->jliArgv[2], nullptr);
        EXPECT_EQ(data->envVarNames[1], std::string("M"));
        EXPECT_EQ(data->envVarValues[0], std::string(length, 'v'));
    }
}

TEST(JvmlLauncherData, OnlyArgumentZeroLeavesTheEnvironmentArraysAtTheEnd) {
    Jvm jvm;
    jvm.jvmLibPath = "0123456789";
    jvm.args = {"/b/Contents/MacOS/app"};
    Handle handle(jvm);

    // The path ends at 51, argv starts at 56 and argument 0 ends at 94; the empty environment
    // arrays start after their padding, at the block's end.
    const int32_t size = 96;
    ASSERT_EQ(api().getJvmlLauncherDataSize(handle), size);
    // Not aligned or padded by the test: the block is exactly the measured size, so a single byte
    // more would be written outside it.
    Bytes block(size);
    const JvmlLauncherData* data = api().initJvmlLauncherData(handle, block.data(), size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->envVarCount, 0);
    EXPECT_EQ(data->jliArgc, 1);
    EXPECT_STREQ(data->jliLibPath, "0123456789");
    // With no variables both arrays have zero entries and no closing null, so their pointers equal
    // the address one past the block. They may be compared but not read; envVarCount is what tells
    // a reader to stop.
    EXPECT_EQ(reinterpret_cast<unsigned char*>(data->envVarNames), block.data() + size);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(data->envVarValues), block.data() + size);
}

// Works the size out a second time, independently of the launcher, then fills blocks that are one
// byte too small and eight bytes too large. For the duplicate names the sum runs 42, 48 + 16 + 2 =
// 66, 72 + 16 + 36 = 124, and 128 + 16 + 6 = 150.
TEST(JvmlLauncherData, MeasuredSizeEqualsFilledSizeAndFitsExactly) {
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
    };
    const Case cases[] = {
        {"empty", "", {}, {}},
        {"odd lengths", "/rt/lib/libjli.dylib", {"exe", "-cp", "x y", ""}, {{"A", "1"}, {"", ""}}},
        {"duplicate names", "p", {"e"}, {{"DYLD_LIBRARY_PATH", "/a"}, {"DYLD_LIBRARY_PATH", "/b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Jvm jvm;
        jvm.jvmLibPath = c.path;
        jvm.args = c.args;
        // Each array after its padding to a multiple of 8, then its strings.
        auto array = [](int32_t& at, size_t entries) { at = (at + 7) / 8 * 8 + 8 * entries; };
        int32_t expectedSize = 40 + static_cast<int32_t>(c.path.size()) + 1;
        // One entry more than there are arguments, for the null that closes argv. The two
        // environment arrays below get no such entry.
        array(expectedSize, c.args.size() + 1);
        for (const std::string& a : c.args) {
            expectedSize += static_cast<int32_t>(a.size()) + 1;
        }
        array(expectedSize, c.env.size());
        for (const auto& kv : c.env) {
            jvm.addEnvVariable(kv.first, kv.second);
            expectedSize += static_cast<int32_t>(kv.first.size()) + 1;
        }
        array(expectedSize, c.env.size());
        for (const auto& kv : c.env) {
            expectedSize += static_cast<int32_t>(kv.second.size()) + 1;
        }
        Handle handle(jvm);
        const int32_t size = api().getJvmlLauncherDataSize(handle);
        EXPECT_EQ(size, expectedSize);
        // Measuring changes nothing in the handle, so it can be repeated with the same answer.
        EXPECT_EQ(api().getJvmlLauncherDataSize(handle), size);

        // One byte short: refused, not a byte written.
        Bytes shortBlock(size - 1, 0x5A);
        EXPECT_EQ(api().initJvmlLauncherData(handle, shortBlock.data(), size - 1), nullptr);
        EXPECT_EQ(shortBlock, Bytes(size - 1, 0x5A));

        // Larger than needed: filled up to the block's end only.
        Bytes block(size + 8, 0x5A);
        const JvmlLauncherData* data = api().initJvmlLauncherData(handle, block.data(), size + 8);
        ASSERT_EQ(reinterpret_cast<const unsigned char*>(data), block.data());
        EXPECT_EQ(Bytes(block.begin() + size, block.end()), Bytes(8, 0x5A));

        ASSERT_EQ(data->jliArgc, static_cast<int32_t>(c.args.size()));
        ASSERT_EQ(data->envVarCount, static_cast<int32_t>(c.env.size()));
        EXPECT_EQ(c.path, data->jliLibPath);
        // Reads an entry through its bytes, since a vector of bytes is not declared to be aligned
        // for pointers.
        auto entry = [](char* const* array, size_t i) {
            char* p;
            std::memcpy(&p, reinterpret_cast<const char*>(array) + 8 * i, 8);
            return p;
        };
        for (size_t i = 0; i != c.args.size(); ++i) {
            EXPECT_EQ(c.args[i], entry(data->jliArgv, i));
        }
        EXPECT_EQ(entry(data->jliArgv, c.args.size()), nullptr);
        // Entries are compared by position, which shows that a repeated name keeps both of its
        // pairs, in the order they were added.
        for (size_t i = 0; i != c.env.size(); ++i) {
            EXPECT_EQ(c.env[i].first, entry(data->envVarNames, i));
            EXPECT_EQ(c.env[i].second, entry(data->envVarValues, i));
        }
        // The last string ends at the block's last byte (without strings the argv array does).
        if (!c.env.empty()) {
            const char* last = entry(data->envVarValues, c.env.size() - 1);
            EXPECT_EQ(reinterpret_cast<const unsigned char*>(last + std::strlen(last) + 1),
                      block.data() + size);
        }
    }
}

TEST(JvmlLauncherData, MeasuringAndFillingAreTraced) {
    Jvm jvm;
    jvm.jvmLibPath = "lib";
    jvm.args = {"exe"};
    Handle handle(jvm);
    // Starts after the export, so that only the two table calls below can add to the log.
    DefaultLoggerCapture log;
    const int32_t size = api().getJvmlLauncherDataSize(handle);
    Bytes block(size);
    api().initJvmlLauncherData(handle, block.data(), size);
    std::ostringstream address;
    address << static_cast<const void*>(block.data());
    const std::string need = "Need " + std::to_string(size) + " bytes for JvmlLauncherData buffer";
    // The size line appears twice because filling measures again before it writes: once for the
    // explicit query, once within the fill.
    EXPECT_EQ(log.messages("TRACE"),
              (std::vector<std::string>{need, need,
                                        "Initialized " + std::to_string(size) + " bytes at " +
                                            address.str() + " address"}));
    // The line logged by the size query carries this function name as well, so the name does not
    // tell which of the two calls was made.
    for (const LogEvent& event : log.events) {
        EXPECT_EQ(event.functionName, "initJvmlLauncherData");
    }
}

TEST(JvmlLauncherApi, NullHandleIsRefusedWithAReport) {
    DefaultLoggerCapture log;
    api().closeHandle(nullptr);
    EXPECT_EQ(api().getJvmlLauncherDataSize(nullptr), -1);
    Bytes block(64, 0x11);
    EXPECT_EQ(api().initJvmlLauncherData(nullptr, block.data(), 64), nullptr);
    EXPECT_EQ(block, Bytes(64, 0x11));
    // Three calls but two events: closing a null handle is silently accepted, while measuring and
    // filling each log an error.
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[0].logLevel, "ERROR");
    EXPECT_EQ(log.events[0].functionName, "getJvmlLauncherDataSize");
    EXPECT_EQ(log.events[1].functionName, "initJvmlLauncherData");
    EXPECT_NE(log.events[0].message.find("Exception with message '"), std::string::npos);
}

TEST(JvmlLauncherApi, NullOrNegativeBufferIsNotWritten) {
    Jvm jvm;
    jvm.args = {"exe"};
    Handle handle(jvm);
    // The size of 1000 would be ample, so the null buffer alone causes the refusal. The negative
    // size below is refused before it can be taken for a large unsigned one.
    EXPECT_EQ(api().initJvmlLauncherData(handle, nullptr, 1000), nullptr);
    Bytes block(8, 0x22);
    EXPECT_EQ(api().initJvmlLauncherData(handle, block.data(), -1), nullptr);
    EXPECT_EQ(block, Bytes(8, 0x22));
}

TEST(JvmlLauncherApi, ExportCopiesTheJvm) {
    Jvm jvm;
    jvm.jvmLibPath = "before";
    jvm.args = {"exe"};
    Handle handle(jvm);
    // Each of these changes would enlarge the block if the handle still referred to the Jvm, so
    // the size of 72 shows that the handle kept its own state from the moment of export.
    jvm.jvmLibPath = "after, longer";
    jvm.args.push_back("more");
    jvm.addEnvVariable("A", "B");
    const int32_t size = api().getJvmlLauncherDataSize(handle);
    // The path ends at 47, argv starts at 48 and "exe" ends at 68; the empty environment arrays
    // start after their padding, at 72.
    EXPECT_EQ(size, 72);
}

}  // namespace
