// Fuzzes the ZIP reader as check-bundle --notarization uses it: the central directory, the first
// bytes of every entry, then the whole of each entry that starts as a Mach-O file. Whatever the
// bytes, it returns and keeps to its limits.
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
            if (!zip.extract(entry, entry.size, content, error)) {
                return 0;
            }
            if (content.size() != entry.size) {
                __builtin_trap();
            }
            checkbundle::MachOFile file;
            file.read(checkbundle::MemoryBytes(content), error);
        }
    }
    return 0;
}
