// Reads an embedded code signature, the SuperBlob that LC_CODE_SIGNATURE points at: its code
// directories (the hashes of the code pages and of what the signature binds), its requirements,
// entitlements and CMS blobs. Every offset and count is checked against the blob before use.
#ifndef SHARE_NATIVE_CHECKBUNDLE_CODEDIRECTORY_H_
#define SHARE_NATIVE_CHECKBUNDLE_CODEDIRECTORY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Digest.h"

namespace checkbundle {

// One code directory, its views into the signature that holds it.
struct CodeDirectory {
    // The special slots: what a code directory binds besides the code pages.
    enum Slot : uint32_t {
        InfoPlist = 1,
        Requirements = 2,
        ResourceDirectory = 3,  // the seal, Contents/_CodeSignature/CodeResources
        Entitlements = 5,
        DerEntitlements = 7,
    };

    std::string_view blob;       // the whole code directory, what its cdhash is the hash of
    uint32_t superBlobType = 0;  // 0, or an alternate slot 0x1000-0x1004
    uint32_t version = 0;
    uint32_t flags = 0;
    Digest::Kind hashType = Digest::Sha256;
    size_t hashSize = 0;
    uint32_t pageShift = 0;  // pages of 1 << pageShift bytes; 0: the code is one piece
    uint64_t codeLimit = 0;  // bytes of the slice that the pages cover
    uint32_t codeSlots = 0;
    uint32_t specialSlots = 0;
    std::string identifier;
    std::string teamId;

    // The stored hash of page `index` (< codeSlots), or of special slot `slot` (empty beyond
    // specialSlots, or when the slot is all zeros: nothing bound there).
    std::string_view pageHash(uint32_t index) const;
    std::string_view specialHash(uint32_t slot) const;

    // The hash of the whole directory, the first 20 bytes of which are its cdhash.
    std::string hash() const { return Digest::of(hashType, blob); }

    uint32_t hashOffset = 0;  // where page 0's hash lies in `blob`; the special slots precede it
};

class CodeSignature {
  public:
    // Far above what real files have: pages of a 16 GiB slice, names of a few KiB.
    static constexpr uint32_t kMaxCodeSlots = 1u << 22;
    static constexpr uint32_t kMaxSpecialSlots = 64;
    static constexpr size_t kMaxName = 4096;

    // Reads the SuperBlob `bytes` (kept by the object), or returns false with the reason.
    // `sliceSize`, the bytes of the Mach-O slice, bounds the code limit.
    bool read(std::string bytes, uint64_t sliceSize, std::string& error);

    CodeSignature() = default;
    CodeSignature(const CodeSignature&) = delete;
    CodeSignature& operator=(const CodeSignature&) = delete;

    // Slot 0 first, then the alternates in the order stored.
    const std::vector<CodeDirectory>& directories() const { return list; }
    // The blob of SuperBlob type `type` (2 requirements, 5 entitlements, 7 DER entitlements,
    // 0x10000 the CMS wrapper), magic and length included; empty when there is none.
    std::string_view blob(uint32_t type) const;
    // The CMS message inside its wrapper; empty for an ad hoc signature.
    std::string_view cms() const;
    // The types of every blob, for the check that each one is bound by the code directory.
    const std::vector<uint32_t>& blobTypes() const { return types; }

  private:
    std::string bytes;
    std::vector<CodeDirectory> list;
    std::vector<uint32_t> types;
    std::vector<std::string_view> blobs;
};

}  // namespace checkbundle

#endif  // SHARE_NATIVE_CHECKBUNDLE_CODEDIRECTORY_H_
