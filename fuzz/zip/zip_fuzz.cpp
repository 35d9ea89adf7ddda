// Fuzzes the ZIP reader as check-bundle --notarization uses it: the central directory (after
// whatever comes before the archive), the first bytes of every entry, then each entry that starts
// as a Mach-O file read as one while it inflates. Whatever the bytes, it returns and keeps to its
// limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ByteSource.h"
#include "MachOFile.h"
#include "ZipArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const checkbundle::MemoryBytes bytes(
        std::string_view(reinterpret_cast<const char*>(data), size));
    checkbundle::ZipArchive zip(bytes);
    std::string error;
    if (!zip.open(error)) {
        return 0;
    }
    std::string content;
    for (const checkbundle::ZipArchive::Entry& entry : zip.entries()) {
        if (!zip.extract(entry, 8, content, error)) {
            return 0;
        }
        if (content.size() > 8) {
            __builtin_trap();
        }
        if (checkbundle::MachOFile::looksLikeMachO(content)) {
            // As the notarization pass reads it: inflated as read, then proved whole.
            const checkbundle::ZipArchive::EntryBytes inflated(zip, entry);
            checkbundle::MachOFile file;
            std::string readError;
            if (file.read(inflated, readError) != readError.empty()) {
                __builtin_trap();  // a failure always says why, a success never
            }
            if (!inflated.finish(error)) {
                return 0;
            }
        }
    }
    return 0;
}
