// Reads a code signature SuperBlob and its code directories, each field checked against the blob.
#include "CodeDirectory.h"

#include <algorithm>

namespace checkbundle {

namespace {

// Takes a code signature apart, holding its lengths, counts and offsets against the bytes really
// there. CodeSignature::read walks the SuperBlob's index, records each blob and passes the code
// directories to readDirectory. The lookups pageHash, specialHash, blob and cms come afterwards
// and rely on those checks for their slicing. The views taken while reading point into the bytes
// that read stored, so those must stay in place as long as a view is used.
constexpr uint32_t kSuperBlob = 0xfade0cc0;
constexpr uint32_t kCodeDirectoryMagic = 0xfade0c02;
constexpr uint32_t kCmsWrapper = 0xfade0b01;
constexpr uint32_t kCmsType = 0x10000;
constexpr uint32_t kFirstAlternate = 0x1000;
constexpr uint32_t kLastAlternate = 0x1004;
// Far above the few blobs of a real signature.
constexpr uint32_t kMaxBlobs = 64;

// Fields from these versions on.
constexpr uint32_t kVersionTeam = 0x20200;
constexpr uint32_t kVersionCodeLimit64 = 0x20300;
// The oldest layout still accepted by the system.
constexpr uint32_t kVersionOldest = 0x20001;
constexpr size_t kFixedFields = 44;  // up to and including scatterOffset

// Has no bounds check: the caller must know that four bytes exist at `at`. The cast through
// unsigned char keeps a byte of 0x80 or more from sign-extending into the higher bits; fa de 0c c0
// gives 0xfade0cc0.
uint32_t be32(std::string_view b, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

uint64_t be64(std::string_view b, size_t at) {
    return static_cast<uint64_t>(be32(b, at)) << 32 | be32(b, at + 4);
}

// The NUL-terminated text at `offset` of `blob`, or false when it does not end inside it.
bool textAt(std::string_view blob, uint32_t offset, std::string& out) {
    if (offset >= blob.size()) {
        return false;
    }
    // The search stops after kMaxName + 1 bytes, room for the longest name and its NUL, so a
    // longer name is refused like one that never ends.
    const std::string_view rest = blob.substr(offset, CodeSignature::kMaxName + 1);
    const size_t end = rest.find('\0');
    if (end == std::string_view::npos) {
        return false;
    }
    out = std::string(rest.substr(0, end));
    return true;
}

std::string readDirectory(std::string_view blob, uint64_t sliceSize, CodeDirectory& cd) {
    if (blob.size() < kFixedFields) {
        return "a code directory too short for its fields";
    }
    cd.blob = blob;
    cd.version = be32(blob, 8);
    cd.flags = be32(blob, 12);
    const uint32_t hashOffset = be32(blob, 16);
    const uint32_t identOffset = be32(blob, 20);
    cd.specialSlots = be32(blob, 24);
    cd.codeSlots = be32(blob, 28);
    cd.codeLimit = be32(blob, 32);
    cd.hashSize = static_cast<unsigned char>(blob[36]);
    const uint8_t type = static_cast<unsigned char>(blob[37]);
    cd.pageShift = static_cast<unsigned char>(blob[39]);
    if (cd.version < kVersionOldest) {
        return "a code directory of an unknown old version";
    }
    if (!Digest::known(type)) {
        return "a code directory of unknown hash type " + std::to_string(type);
    }
    cd.hashType = static_cast<Digest::Kind>(type);
    if (cd.hashSize != Digest::size(cd.hashType)) {
        return "a code directory whose hash size does not match its hash type";
    }
    if (cd.version >= kVersionCodeLimit64 && blob.size() >= 64 && be64(blob, 56) != 0) {
        cd.codeLimit = be64(blob, 56);
    }
    // Has to precede the shift below, since shifting by 64 or more is undefined. A shift of 0
    // means one page for the whole range; 9 to 24 means pages of 512 bytes to 16 MiB.
    if (cd.pageShift != 0 && (cd.pageShift < 9 || cd.pageShift > 24)) {
        return "a code directory with a page size of 2^" + std::to_string(cd.pageShift);
    }
    if (cd.codeLimit > sliceSize) {
        return "a code directory that covers more than its slice";
    }
    if (cd.codeSlots > CodeSignature::kMaxCodeSlots ||
        cd.specialSlots > CodeSignature::kMaxSpecialSlots) {
        return "a code directory with " + std::to_string(cd.codeSlots) + " pages and " +
               std::to_string(cd.specialSlots) + " special slots";
    }
    // The page count is the code limit's, in whole pages, the last one short.
    const uint64_t pages = cd.pageShift == 0
                               ? (cd.codeLimit == 0 ? 0 : 1)
                               : (cd.codeLimit + (uint64_t(1) << cd.pageShift) - 1) >> cd.pageShift;
    // A code limit of 10000 with a shift of 12 gives (10000 + 4095) >> 12 = 3 pages.
    if (pages != cd.codeSlots) {
        return "a code directory whose page count does not match its code limit";
    }
    const uint64_t before = uint64_t(cd.specialSlots) * cd.hashSize;
    const uint64_t after = uint64_t(cd.codeSlots) * cd.hashSize;
    // Special hashes lie before hashOffset, page hashes from it onwards. With 32-byte hashes, 7
    // special slots and 3 pages, hashOffset must be at least 224 and have 96 bytes from there to
    // the end. The second test keeps the subtraction from going below zero. pageHash and
    // specialHash need this to slice inside the blob.
    if (hashOffset < before || hashOffset > blob.size() || after > blob.size() - hashOffset) {
        return "a code directory whose hashes lie outside it";
    }
    cd.hashOffset = hashOffset;
    if (!textAt(blob, identOffset, cd.identifier)) {
        return "a code directory whose identifier does not end inside it";
    }
    if (cd.version >= kVersionTeam && blob.size() >= 52 && be32(blob, 48) != 0 &&
        !textAt(blob, be32(blob, 48), cd.teamId)) {
        return "a code directory whose Team ID does not end inside it";
    }
    return std::string();
}

}  // namespace

std::string_view CodeDirectory::pageHash(uint32_t index) const {
    if (index >= codeSlots) {
        return std::string_view();
    }
    return blob.substr(hashOffset + size_t(index) * hashSize, hashSize);
}

// Slots count from 1 backwards from hashOffset: slot 1 lies right before it, slot 2 one hash
// further back. A hash of all zeros gives an empty view, the same as a slot that does not exist.
std::string_view CodeDirectory::specialHash(uint32_t slot) const {
    if (slot == 0 || slot > specialSlots) {
        return std::string_view();
    }
    const std::string_view hash = blob.substr(hashOffset - size_t(slot) * hashSize, hashSize);
    return std::all_of(hash.begin(), hash.end(), [](char c) { return c == 0; }) ? std::string_view()
                                                                                : hash;
}

bool CodeSignature::read(std::string signature, uint64_t sliceSize, std::string& error) {
    // Replaces any earlier reading. After a false return the members may hold part of the new one,
    // so only a true result makes them usable.
    bytes = std::move(signature);
    list.clear();
    types.clear();
    blobs.clear();
    const std::string_view all(bytes);
    if (all.size() < 12 || be32(all, 0) != kSuperBlob) {
        error = "no code signature SuperBlob where LC_CODE_SIGNATURE points";
        return false;
    }
    const uint32_t length = be32(all, 4);
    const uint32_t count = be32(all, 8);
    // The index starts at byte 12 with 8 bytes per entry, so a length of 100 has room for (100 -
    // 12) / 8 = 11 blobs. Dividing the length instead of multiplying `count` avoids overflow.
    if (length < 12 || length > all.size() || count > kMaxBlobs || count > (length - 12) / 8) {
        error = "a code signature SuperBlob whose length or count does not fit";
        return false;
    }
    const std::string_view super = all.substr(0, length);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t type = be32(super, 12 + i * 8);
        const uint32_t offset = be32(super, 16 + i * 8);
        // The order matters: the first test makes the length field at offset + 4 readable, and the
        // others then hold that length between the 8-byte header and what is left of the
        // SuperBlob.
        if (offset > length - 8 || be32(super, offset + 4) < 8 ||
            be32(super, offset + 4) > length - offset) {
            error = "a code signature blob outside its SuperBlob";
            return false;
        }
        if (std::find(types.begin(), types.end(), type) != types.end()) {
            error = "two code signature blobs of type " + std::to_string(type);
            return false;
        }
        const std::string_view content = super.substr(offset, be32(super, offset + 4));
        types.push_back(type);
        blobs.push_back(content);
        const uint32_t magic = be32(content, 0);
        const bool directory = type == 0 || (type >= kFirstAlternate && type <= kLastAlternate);
        // Refuses both mismatches: a directory type that holds something else, and a directory
        // under another type.
        if (directory != (magic == kCodeDirectoryMagic)) {
            error = "a code signature blob of type " + std::to_string(type) +
                    " that is not what its type says";
            return false;
        }
        if (type == kCmsType && magic != kCmsWrapper) {
            error = "a CMS signature blob of the wrong kind";
            return false;
        }
        if (directory) {
            CodeDirectory cd;
            cd.superBlobType = type;
            const std::string problem = readDirectory(content, sliceSize, cd);
            if (!problem.empty()) {
                error = problem;
                return false;
            }
            // Slot 0 first: it is the one the CMS signature signs.
            list.insert(type == 0 ? list.begin() : list.end(), cd);
        }
    }
    if (list.empty() || list.front().superBlobType != 0) {
        error = "no code directory in the code signature";
        return false;
    }
    return true;
}

std::string_view CodeSignature::blob(uint32_t type) const {
    for (size_t i = 0; i < types.size(); ++i) {
        if (types[i] == type) {
            return blobs[i];
        }
    }
    return std::string_view();
}

// Skips the wrapper's 8 bytes of magic and length. A wrapper with nothing after them gives an
// empty view, as does a signature without one.
std::string_view CodeSignature::cms() const {
    const std::string_view wrapper = blob(kCmsType);
    return wrapper.size() > 8 ? wrapper.substr(8) : std::string_view();
}

}  // namespace checkbundle
