// The edges of the Mach-O reader that the bundles of the notarization test do not reach: which
// first bytes are taken for Mach-O, and the versions as LSMinimumSystemVersion and Mach-O give
// them.
#include <gtest/gtest.h>

#include <string>

#include "MachOFile.h"

using checkbundle::MachOFile;

namespace {

std::string head(const char* magic, uint32_t next) {
    std::string out(magic, 4);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>(next >> shift & 0xff);
    }
    return out;
}

TEST(MachOFile, UniversalHeadersAndClassFilesAreToldApart) {
    const struct {
        std::string bytes;
        bool machO;
    } rows[] = {
        {head("\xcf\xfa\xed\xfe", 0x0c000001), true},  // thin, 64-bit, little-endian
        {head("\xce\xfa\xed\xfe", 0x07000000), true},  // thin, 32-bit
        {head("\xfe\xed\xfa\xcf", 0x00000012), true},  // thin, big-endian
        {head("\xca\xfe\xba\xbe", 1), true},
        {head("\xca\xfe\xba\xbe", 44), true},
        {head("\xca\xfe\xba\xbf", 2), true},            // universal, 64-bit offsets
        {head("\xca\xfe\xba\xbe", 45), false},          // Java 1.1's class file version 45.0
        {head("\xca\xfe\xba\xbe", 0x0003002d), false},  // 45.3
        {head("\xca\xfe\xba\xbe", 0x00000041), false},  // Java 21
        {head("\xca\xfe\xba\xbe", 0xffff0041), false},  // Java 21 with preview features
        {head("\xca\xfe\xba\xbe", 0), false},
        {std::string("\xcf\xfa\xed\xfe\x0c\x00\x00", 7), false},  // too short
        {head("PK\x03\x04", 0), false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(MachOFile::looksLikeMachO(row.bytes), row.machO)
            << testing::PrintToString(row.bytes);
    }
}

TEST(MachOFile, Versions) {
    const struct {
        const char* text;
        uint32_t version;
        const char* shown;  // as findings give it
    } rows[] = {
        {"11", 0x000b0000, "11.0"},
        {"11.0", 0x000b0000, "11.0"},
        {"10.15.7", 0x000a0f07, "10.15.7"},
        {"14.255", 0x000eff00, "14.255"},
        {"", 0, nullptr},
        {"11.", 0, nullptr},
        {".11", 0, nullptr},
        {"11..0", 0, nullptr},
        {"1.2.3.4", 0, nullptr},
        {"11.256", 0, nullptr},
        {"65536", 0, nullptr},
        {"11 ", 0, nullptr},
        {"11.0b", 0, nullptr},
        {"99999999999", 0, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(MachOFile::parseVersion(row.text), row.version);
        if (row.shown != nullptr) {
            EXPECT_EQ(MachOFile::versionText(row.version), row.shown);
        }
    }
}

}  // namespace
