// Fuzzes the code signature reader: the input is a SuperBlob; every code directory it accepts
// must keep its page hashes and special slots whole, its code limit inside the slice, and every
// blob it hands out must hold at least its magic and length.
#include <cstddef>
#include <cstdint>
#include <string>

#include "CodeDirectory.h"

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    checkbundle::CodeSignature signature;
    std::string error;
    // The slice is as large as the 4 KiB pages of the first few bytes claim.
    const uint64_t sliceSize = size == 0 ? 0 : uint64_t(data[0]) << 12;
    if (!signature.read(input, sliceSize, error)) {
        check(!error.empty());
        return 0;
    }
    check(signature.directories().front().superBlobType == 0);
    for (const checkbundle::CodeDirectory& cd : signature.directories()) {
        check(cd.codeLimit <= sliceSize);
        check(cd.hashSize == checkbundle::Digest::size(cd.hashType));
        check(cd.identifier.size() <= checkbundle::CodeSignature::kMaxName);
        for (uint32_t page = 0; page < cd.codeSlots; ++page) {
            check(cd.pageHash(page).size() == cd.hashSize);
        }
        check(cd.pageHash(cd.codeSlots).empty());
        for (uint32_t slot = 0; slot <= cd.specialSlots + 1; ++slot) {
            const std::string_view hash = cd.specialHash(slot);
            check(hash.empty() || hash.size() == cd.hashSize);
        }
        check(cd.hash().size() == cd.hashSize);
    }
    for (const uint32_t type : signature.blobTypes()) {
        check(signature.blob(type).size() >= 8);
    }
    check(signature.cms().size() <= size);
    return 0;
}
