// Fuzzes the Mach-O and code signature reader: whatever the bytes, it returns, reads nothing
// outside them and keeps to its own limits. The first byte chooses the reader: the whole file, or
// the CMS time-stamp walk alone, which the file reader reaches only through a valid SuperBlob.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ByteSource.h"
#include "MachOFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        checkbundle::cmsHasTimestamp(bytes);
        return 0;
    }
    checkbundle::MachOFile file;
    std::string error;
    const bool ok = file.read(checkbundle::MemoryBytes(bytes), error);
    if (!ok && error.empty()) {
        __builtin_trap();  // a failure always says why
    }
    for (const checkbundle::MachOSlice& slice : file.slices) {
        if (slice.teamId.size() > 64 || slice.entitlements.size() > bytes.size()) {
            __builtin_trap();
        }
    }
    return 0;
}
