// Reads what notarization looks at in a Mach-O file, thin or universal, from its own bytes: per
// architecture the CPU, the file type, the oldest macOS it loads on and its code signature.
#ifndef SHARE_NATIVE_CHECKBUNDLE_MACHOFILE_H_
#define SHARE_NATIVE_CHECKBUNDLE_MACHOFILE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ByteSource.h"

namespace checkbundle {

// The values of the Mach-O and code signature formats that the reader uses.
namespace macho {
constexpr uint32_t kMagic32 = 0xfeedface;
constexpr uint32_t kMagic64 = 0xfeedfacf;
constexpr uint32_t kFatMagic = 0xcafebabe;
constexpr uint32_t kFatMagic64 = 0xcafebabf;

constexpr uint32_t kCpuX86_64 = 0x01000007;
constexpr uint32_t kCpuArm64 = 0x0100000c;

constexpr uint32_t kObject = 1;
constexpr uint32_t kExecute = 2;
constexpr uint32_t kDylib = 6;
constexpr uint32_t kDylinker = 7;
constexpr uint32_t kBundle = 8;
constexpr uint32_t kKextBundle = 0xb;

constexpr uint32_t kLoadCodeSignature = 0x1d;
constexpr uint32_t kLoadVersionMinMacOS = 0x24;
constexpr uint32_t kLoadBuildVersion = 0x32;
constexpr uint32_t kPlatformMacOS = 1;

constexpr uint32_t kSuperBlob = 0xfade0cc0;
constexpr uint32_t kCodeDirectory = 0xfade0c02;
constexpr uint32_t kEntitlements = 0xfade7171;
constexpr uint32_t kCmsWrapper = 0xfade0b01;

constexpr uint32_t kSlotCodeDirectory = 0;
constexpr uint32_t kSlotFirstAlternate = 0x1000;
constexpr uint32_t kSlotLastAlternate = 0x1004;
constexpr uint32_t kSlotEntitlements = 5;
constexpr uint32_t kSlotCms = 0x10000;

constexpr uint32_t kFlagAdhoc = 0x2;
constexpr uint32_t kFlagRuntime = 0x10000;

// Java class files share the universal magic; their next four bytes hold a class file version of
// 45 or more, where a universal file holds its number of architectures.
constexpr uint32_t kMaxSlices = 44;
}  // namespace macho

struct MachOSlice {
    // Where the slice lies in the file, and its LC_CODE_SIGNATURE's data within the slice.
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t signatureOffset = 0;
    uint32_t signatureSize = 0;
    uint32_t cpuType = 0;
    uint32_t fileType = 0;
    uint32_t minMacOS = 0;   // as Mach-O stores versions, 0x000b0000 for 11.0; 0 when none is given
    bool signature = false;  // an LC_CODE_SIGNATURE
    // Why the signature could not be read; "" when it could. The fields below are then empty.
    std::string signatureProblem;
    bool codeDirectory = false;
    uint32_t flags = 0;  // of the code directory
    std::string teamId;
    bool cms = false;        // a CMS signature, not the empty one of an ad hoc signature
    bool timestamp = false;  // an RFC 3161 time-stamp token among its signer's unsigned attributes
    std::string entitlements;  // the XML entitlements, as signed
};

class MachOFile {
  public:
    // Whether `head`, the first eight bytes of a file or more, start a Mach-O file, thin or
    // universal, of either byte order; never a Java class file.
    static bool looksLikeMachO(std::string_view head);

    // Reads every slice, or returns false with the reason in `error`. Bounded by the file's own
    // structure and fixed limits: no read past the bytes, nothing larger than a limit.
    bool read(const ByteSource& bytes, std::string& error);

    // "arm64", "x86_64", or "CPU type N".
    static std::string cpuName(uint32_t cpuType);
    // "11.0", "10.15.7".
    static std::string versionText(uint32_t version);
    // 0x000b0000 for "11" or "11.0"; 0 for anything that is not one to three dot-separated
    // numbers.
    static uint32_t parseVersion(std::string_view text);

    std::vector<MachOSlice> slices;
};

// Whether a CMS SignedData message (DER) has a signer whose unsigned attributes hold an RFC 3161
// time-stamp token. A message that cannot be read has none.
bool cmsHasTimestamp(std::string_view der);

}  // namespace checkbundle

#endif  // SHARE_NATIVE_CHECKBUNDLE_MACHOFILE_H_
