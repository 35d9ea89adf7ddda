// Reads Mach-O headers, load commands and code signatures, each read checked against its bounds.
#include "MachOFile.h"

#include <algorithm>

namespace checkbundle {

namespace {

// Load commands and signatures of real binaries are a small fraction of these.
constexpr uint32_t kMaxLoadCommandBytes = 16u << 20;
// A signature's size is a 32-bit number taken from the file, so without this cap a few damaged
// bytes could ask for a read of up to 4 GB.
constexpr uint32_t kMaxSignatureBytes = 64u << 20;
constexpr size_t kMaxTeamId = 64;

// Does no bounds check: the caller makes sure that at + 4 lies within `b`. The step through
// unsigned char matters, since a plain char of 0xfa may be negative and would fill the higher bits
// with ones. The bytes 00 02 04 00 give 0x00020400 here and 0x00040200 in le32.
uint32_t be32(std::string_view b, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

uint32_t le32(std::string_view b, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

uint64_t be64(std::string_view b, size_t at) {
    // Widened before the shift, else the high word would be lost; needs 8 bytes from `at`.
    return static_cast<uint64_t>(be32(b, at)) << 32 | be32(b, at + 4);
}

// A thin header's byte order, from its magic: +1 little-endian, -1 big-endian, 0 no Mach-O.
int thinOrder(std::string_view head) {
    const uint32_t magic = le32(head, 0);
    if (magic == macho::kMagic32 || magic == macho::kMagic64) {
        return 1;
    }
    // The same four bytes read the other way round: a match now means that the file's words are
    // big-endian.
    const uint32_t swapped = be32(head, 0);
    return swapped == macho::kMagic32 || swapped == macho::kMagic64 ? -1 : 0;
}

bool isUniversal(std::string_view head) {
    // Needs 8 bytes. The universal header is big-endian whatever the order of its slices. The
    // magic alone does not decide, as Java class files begin with 0xcafebabe too; the limit on the
    // count also keeps the table that MachOFile::read asks for small.
    const uint32_t magic = be32(head, 0);
    const uint32_t count = be32(head, 4);
    return (magic == macho::kFatMagic || magic == macho::kFatMagic64) && count >= 1 &&
           count <= macho::kMaxSlices;
}

// One DER element: its tag and where its content lies in the text it was read from.
struct Element {
    unsigned char tag = 0;
    // A view, not a copy: it holds only as long as the bytes the element was read from.
    std::string_view content;
};

// Reads the element at the start of `rest` and moves past it. Definite lengths only, which is
// what DER allows.
bool nextElement(std::string_view& rest, Element& out) {
    // On false `rest` has not moved, but `out.tag` may already be overwritten.
    if (rest.size() < 2) {
        return false;
    }
    out.tag = static_cast<unsigned char>(rest[0]);
    size_t length = static_cast<unsigned char>(rest[1]);
    size_t header = 2;
    // Long form: the low seven bits say how many length bytes follow. 30 82 01 0a has two of them,
    // so the length is 0x010a = 266 and the header takes 4 bytes. A count of 0 is the indefinite
    // form, refused here; more than 4 bytes would describe content far larger than any signature
    // read here.
    if (length & 0x80) {
        const size_t bytes = length & 0x7f;
        if (bytes == 0 || bytes > 4 || rest.size() < 2 + bytes) {
            return false;
        }
        length = 0;
        for (size_t i = 0; i < bytes; ++i) {
            length = length << 8 | static_cast<unsigned char>(rest[2 + i]);
        }
        header += bytes;
    }
    // `rest` is known to hold the header, so the subtraction cannot wrap below zero.
    if (length > rest.size() - header) {
        return false;
    }
    out.content = rest.substr(header, length);
    rest.remove_prefix(header + length);
    return true;
}

// The content of the element of `tag` at the start of `rest`, moving past it.
bool expect(std::string_view& rest, unsigned char tag, std::string_view& content) {
    // An element of another tag is passed over all the same, so a caller cannot try a second tag
    // on it; `content` is set only on success.
    Element element;
    if (!nextElement(rest, element) || element.tag != tag) {
        return false;
    }
    content = element.content;
    return true;
}

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kSet = 0x31;
constexpr unsigned char kOid = 0x06;
// Context tags are 0x80 for the class, 0x20 for constructed and then the number, so [0] is 0xa0
// and [1] is 0xa1.
constexpr unsigned char kContext0 = 0xa0;
constexpr unsigned char kContext1 = 0xa1;

// 1.2.840.113549.1.7.2 (signedData) and 1.2.840.113549.1.9.16.2.14 (timeStampToken), encoded.
const std::string_view kSignedDataOid("\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02", 9);
// In both OIDs 1.2 packs into 1 * 40 + 2 = 0x2a, and larger numbers go in groups of seven bits,
// with the high bit set on all but the last: 840 = 6 * 128 + 72 becomes 86 48.
const std::string_view kTimeStampTokenOid("\x2a\x86\x48\x86\xf7\x0d\x01\x09\x10\x02\x0e", 11);

// Tells only that the attribute is there; the token inside it is not read. `signerInfo` is passed
// by value, so the caller's view stays where it was.
bool signerHasTimestamp(std::string_view signerInfo) {
    Element element;
    while (nextElement(signerInfo, element)) {
        // unsignedAttrs is the only [1] of a SignerInfo (a subjectKeyIdentifier sid is [0]).
        if (element.tag != kContext1) {
            continue;
        }
        std::string_view attributes = element.content;
        std::string_view attribute;
        while (expect(attributes, kSequence, attribute)) {
            std::string_view oid;
            // An attribute is a SEQUENCE of its OID and a SET of values. Taking the OID moves only
            // `attribute`; `attributes` already stands at the next one.
            if (expect(attribute, kOid, oid) && oid == kTimeStampTokenOid) {
                return true;
            }
        }
    }
    return false;
}

// Fills the signature fields of `slice` from its SuperBlob, or returns the reason it cannot.
std::string readSignature(std::string_view blob, MachOSlice& slice) {
    // Works on big-endian words, whatever the slice's own order. On failure some fields of `slice`
    // may already be filled; readSlice then resets them.
    if (blob.size() < 12 || be32(blob, 0) != macho::kSuperBlob) {
        return "no code signature SuperBlob where LC_CODE_SIGNATURE points";
    }
    const uint32_t length = be32(blob, 4);
    const uint32_t count = be32(blob, 8);
    // After the 12-byte header come index entries of 8 bytes, a type and an offset. A length of 36
    // leaves room for (36 - 12) / 8 = 3. Dividing, rather than multiplying `count` by 8, keeps a
    // huge count from overflowing.
    if (length < 12 || length > blob.size() || count > (length - 12) / 8) {
        return "a code signature SuperBlob whose length or count does not fit";
    }
    // The space set aside for the signature may be longer than the SuperBlob; from here on offsets
    // are measured against the SuperBlob's own length.
    blob = blob.substr(0, length);
    std::string_view directory;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t type = be32(blob, 12 + i * 8);
        const uint32_t offset = be32(blob, 16 + i * 8);
        // Each blob starts with its own magic and length, 8 bytes. Being in the loop means at
        // least one entry, so `length` is 20 or more and length - 8 does not wrap. The order
        // counts: the blob's length may be read only once its offset is known to fit.
        if (offset > length - 8 || be32(blob, offset + 4) < 8 ||
            be32(blob, offset + 4) > length - offset) {
            return "a code signature blob outside its SuperBlob";
        }
        const uint32_t magic = be32(blob, offset);
        const std::string_view content = blob.substr(offset, be32(blob, offset + 4));
        // The directory in the main slot wins wherever it stands in the index; failing that, the
        // first alternate is taken.
        if (magic == macho::kCodeDirectory &&
            (type == macho::kSlotCodeDirectory ||
             (directory.empty() && type >= macho::kSlotFirstAlternate &&
              type <= macho::kSlotLastAlternate))) {
            directory = content;
        } else if (type == macho::kSlotEntitlements && magic == macho::kEntitlements) {
            // Without the blob's 8-byte header, and copied, since `blob` belongs to the caller and
            // ends with its scope.
            slice.entitlements = std::string(content.substr(8));
        } else if (type == macho::kSlotCms && magic == macho::kCmsWrapper && content.size() > 8) {
            // A wrapper of just its 8-byte header holds no CMS data and leaves `cms` as it was.
            slice.cms = true;
            slice.timestamp = cmsHasTimestamp(content.substr(8));
        }
    }
    if (directory.empty()) {
        return "no code directory in the code signature";
    }
    if (directory.size() < 44) {
        return "a code directory too short for its fields";
    }
    slice.codeDirectory = true;
    const uint32_t version = be32(directory, 8);
    slice.flags = be32(directory, 12);
    // Versions from 0x20200 on name the team at offset 48.
    if (version >= 0x20200 && directory.size() >= 52) {
        const uint32_t teamOffset = be32(directory, 48);
        if (teamOffset != 0) {
            if (teamOffset >= directory.size()) {
                return "a Team ID outside the code directory";
            }
            // The offset counts from the start of the directory, not of the SuperBlob.
            const std::string_view rest = directory.substr(teamOffset);
            const size_t end = rest.find('\0');
            if (end == std::string_view::npos || end > kMaxTeamId) {
                return "a Team ID that does not end in the code directory";
            }
            slice.teamId = std::string(rest.substr(0, end));
        }
    }
    return std::string();
}

// Reads the thin Mach-O at [offset, offset + size) of `bytes`.
bool readSlice(const ByteSource& bytes, uint64_t offset, uint64_t size, MachOSlice& slice,
               std::string& error) {
    std::string header;
    // 28 bytes hold the seven words that 32-bit and 64-bit headers share; the 64-bit one adds a
    // reserved word, so its load commands start at 32.
    if (size < 28 || !bytes.read(offset, 28, header)) {
        error = "a Mach-O header cut short";
        return false;
    }
    const int order = thinOrder(header);
    if (order == 0) {
        error = "no Mach-O header where the universal header points";
        return false;
    }
    // Header and load commands use the slice's byte order, unlike the signature and the universal
    // header.
    auto word = [order](std::string_view b, size_t at) {
        return order > 0 ? le32(b, at) : be32(b, at);
    };
    const size_t headerSize = word(header, 0) == macho::kMagic64 ? 32 : 28;
    slice.offset = offset;
    slice.size = size;
    slice.cpuType = word(header, 4);
    slice.fileType = word(header, 12);
    const uint32_t ncmds = word(header, 16);
    const uint32_t sizeofcmds = word(header, 20);
    std::string commands;
    // A command takes at least 8 bytes, so 80 bytes of commands allow at most 10. This bounds the
    // loop below by bytes that are really there.
    if (sizeofcmds > kMaxLoadCommandBytes || sizeofcmds > size - headerSize ||
        ncmds > sizeofcmds / 8 || !bytes.read(offset + headerSize, sizeofcmds, commands)) {
        error = "load commands that do not fit in the file";
        return false;
    }
    size_t at = 0;
    uint32_t signatureOffset = 0;
    uint32_t signatureSize = 0;
    for (uint32_t i = 0; i < ncmds; ++i) {
        // `at` never passes the end of `commands`, because each `cmdsize` is checked against what
        // is left before it is added.
        if (commands.size() - at < 8) {
            error = "load commands that do not fit in the file";
            return false;
        }
        const uint32_t cmd = word(commands, at);
        const uint32_t cmdsize = word(commands, at + 4);
        if (cmdsize < 8 || cmdsize > commands.size() - at) {
            error = "a load command of a size that does not fit";
            return false;
        }
        // A build version for macOS overwrites what an older LC_VERSION_MIN_MACOSX gave, while the
        // older command only fills an empty field, so their order does not matter. Build versions
        // for other platforms are passed over.
        if (cmd == macho::kLoadBuildVersion && cmdsize >= 24 &&
            word(commands, at + 8) == macho::kPlatformMacOS) {
            slice.minMacOS = word(commands, at + 12);
        } else if (cmd == macho::kLoadVersionMinMacOS && cmdsize >= 16 && slice.minMacOS == 0) {
            slice.minMacOS = word(commands, at + 8);
        } else if (cmd == macho::kLoadCodeSignature && cmdsize >= 16) {
            slice.signature = true;
            signatureOffset = word(commands, at + 8);
            signatureSize = word(commands, at + 12);
        }
        at += cmdsize;
    }
    if (slice.signature) {
        slice.signatureOffset = signatureOffset;
        slice.signatureSize = signatureSize;
        std::string blob;
        // The offset is relative to the slice, so it is checked against `size` and added to
        // `offset` for the read. Testing it first keeps size - signatureOffset from wrapping.
        if (signatureSize > kMaxSignatureBytes || signatureOffset > size ||
            signatureSize > size - signatureOffset ||
            !bytes.read(offset + signatureOffset, signatureSize, blob)) {
            slice.signatureProblem = "a code signature outside the file";
        } else {
            // A bad signature does not fail the slice: the reason is kept in `signatureProblem`
            // and readSlice still returns true.
            slice.signatureProblem = readSignature(blob, slice);
        }
        // Drops what readSignature filled in before it gave up, such as entitlements, so that no
        // half-read signature is reported. The values to keep are copied out first, as the
        // assignment clears them. `signature` is set again to tell a damaged signature from none;
        // its offset and size are not kept.
        if (!slice.signatureProblem.empty()) {
            const uint32_t cpu = slice.cpuType, type = slice.fileType, min = slice.minMacOS;
            const std::string problem = slice.signatureProblem;
            slice = MachOSlice();
            slice.offset = offset;
            slice.size = size;
            slice.cpuType = cpu;
            slice.fileType = type;
            slice.minMacOS = min;
            slice.signature = true;
            slice.signatureProblem = problem;
        }
    }
    return true;
}

}  // namespace

// Goes down through ContentInfo and its [0] wrapper to SignedData. Damaged DER gives false, the
// same as no timestamp, and bytes after the outer SEQUENCE are ignored.
bool cmsHasTimestamp(std::string_view der) {
    std::string_view rest = der;
    std::string_view contentInfo, oid, explicitContent, signedData, signerInfos, signerInfo;
    if (!expect(rest, kSequence, contentInfo) || !expect(contentInfo, kOid, oid) ||
        oid != kSignedDataOid || !expect(contentInfo, kContext0, explicitContent) ||
        !expect(explicitContent, kSequence, signedData)) {
        return false;
    }
    // version, digestAlgorithms, encapContentInfo, [0] certificates, [1] crls, then signerInfos,
    // the only SET after the digest algorithms.
    Element element;
    // Two fields are SETs and only their order tells them apart. Certificates and crls carry
    // context tags, so they do not disturb the count.
    bool digestsSeen = false;
    while (nextElement(signedData, element)) {
        if (element.tag == kSet && !digestsSeen) {
            digestsSeen = true;
        } else if (element.tag == kSet) {
            signerInfos = element.content;
            while (expect(signerInfos, kSequence, signerInfo)) {
                // One signer with a timestamp is enough.
                if (signerHasTimestamp(signerInfo)) {
                    return true;
                }
            }
            return false;
        }
    }
    return false;
}

bool MachOFile::looksLikeMachO(std::string_view head) {
    // The length test comes first because isUniversal reads two words.
    return head.size() >= 8 && (thinOrder(head) != 0 || isUniversal(head));
}

bool MachOFile::read(const ByteSource& bytes, std::string& error) {
    // Lets one object read several files. After a false return `slices` may hold slices read so
    // far, the last one incomplete.
    slices.clear();
    std::string head;
    if (!bytes.read(0, 8, head) || !looksLikeMachO(head)) {
        error = "no Mach-O header";
        return false;
    }
    if (thinOrder(head) != 0) {
        slices.emplace_back();
        return readSlice(bytes, 0, bytes.size(), slices.back(), error);
    }
    const bool wide = be32(head, 0) == macho::kFatMagic64;
    const uint32_t count = be32(head, 4);
    // A 64-bit entry has 8-byte offset and size fields and a reserved word at its end. Both kinds
    // keep the offset at 8, but the size moves from 12 to 16.
    const size_t entrySize = wide ? 32 : 20;
    std::string table;
    if (!bytes.read(8, count * entrySize, table)) {
        error = "a universal header cut short";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = i * entrySize;
        const uint32_t cpu = be32(table, at);
        const uint64_t offset = wide ? be64(table, at + 8) : be32(table, at + 8);
        const uint64_t size = wide ? be64(table, at + 16) : be32(table, at + 12);
        // Written as a subtraction because offset + size could overflow 64 bits with the wide
        // entries.
        if (offset > bytes.size() || size > bytes.size() - offset) {
            error = "a universal header slice outside the file";
            return false;
        }
        slices.emplace_back();
        if (!readSlice(bytes, offset, size, slices.back(), error)) {
            return false;
        }
        if (slices.back().cpuType != cpu) {
            error = "a slice whose CPU type differs from its universal header's";
            return false;
        }
    }
    return true;
}

std::string MachOFile::cpuName(uint32_t cpuType) {
    switch (cpuType) {
        case macho::kCpuX86_64:
            return "x86_64";
        case macho::kCpuArm64:
            return "arm64";
        case 7:
            return "i386";
        case 12:
            return "arm";
        default:
            // Keeps an unknown number visible: 18 gives "CPU type 18".
            return "CPU type " + std::to_string(cpuType);
    }
}

std::string MachOFile::versionText(uint32_t version) {
    // Packed as 16 bits of major, 8 of minor and 8 of patch: 0x000a0f07 gives "10.15.7", and
    // 0x000b0000 gives "11.0", its zero patch left out.
    std::string text = std::to_string(version >> 16) + "." + std::to_string(version >> 8 & 0xff);
    if ((version & 0xff) != 0) {
        text += "." + std::to_string(version & 0xff);
    }
    return text;
}

// The reverse of versionText, with 0 for text that is no version. Missing parts count as 0, so
// "11" gives 0x000b0000. "0.0" gives 0 as well, so a caller cannot tell it from a bad one.
uint32_t MachOFile::parseVersion(std::string_view text) {
    uint32_t parts[3] = {};
    size_t part = 0;
    size_t digits = 0;
    for (const char ch : text) {
        if (ch == '.') {
            // Refuses an empty part, as in ".5" or "10..1", and a third dot, which would put
            // `part` past the end of `parts`.
            if (digits == 0 || ++part == 3) {
                return 0;
            }
            digits = 0;
        } else if (ch >= '0' && ch <= '9' && digits < 5) {
            parts[part] = parts[part] * 10 + static_cast<uint32_t>(ch - '0');
            ++digits;
        } else {
            return 0;
        }
    }
    // A part wider than its field would spill into the next one: a minor of 256 would add 1 to the
    // major.
    const uint32_t limits[3] = {0xffff, 0xff, 0xff};
    for (size_t i = 0; i < 3; ++i) {
        if (parts[i] > limits[i]) {
            return 0;
        }
    }
    // No digits at the end means an empty text or a trailing dot, as in "10.".
    return digits == 0 ? 0 : parts[0] << 16 | parts[1] << 8 | parts[2];
}

}  // namespace checkbundle
