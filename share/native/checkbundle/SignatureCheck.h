// Verifies code signatures as macOS does, on any system: the code pages and special slots of
// every code directory, the CMS signature and its chain, and a bundle's seal with its nested code.
#ifndef SHARE_NATIVE_CHECKBUNDLE_SIGNATURECHECK_H_
#define SHARE_NATIVE_CHECKBUNDLE_SIGNATURECHECK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "ByteSource.h"
#include "Findings.h"
#include "MachOFile.h"

namespace checkbundle {

struct VerifyOptions {
    // A DER certificate that chains must end in instead of Apple Root CA; empty: Apple's.
    std::string trustRoot;
    // Anything but a Developer ID Application signature is an error.
    bool developerIdOnly = false;
    // Seconds since 1970: the time certificates are judged at when there is no secure timestamp.
    int64_t now = 0;
};

// What a bundle's main executable binds besides its pages: paths of the files, empty for a file
// outside a bundle.
struct BundleFiles {
    std::string infoPlist;
    std::string seal;
    // Not known (a file that may be some bundle's executable): those two slots are not checked.
    bool unknown = false;
};

// The verdict on one slice of a Mach-O file.
struct SliceVerdict {
    uint32_t cpuType = 0;
    bool signedAtAll = false;
    std::vector<std::string> problems;  // empty when the signature holds
    std::string signer;                 // "ad hoc", or "Developer ID Application: ..., ..."
    std::vector<std::string> cdhashes;  // of every code directory, 20 bytes each
};

class SignatureCheck {
  public:
    explicit SignatureCheck(VerifyOptions options) : options(std::move(options)) {}

    // A bundle, a single Mach-O file or a JAR; throws NotABundle when it is none of them.
    void verifyPath(const std::string& path);

    // Every slice of `file`, read from `bytes`; nothing is reported.
    std::vector<SliceVerdict> verifySlices(const ByteSource& bytes, const MachOFile& file,
                                           const BundleFiles& bundle) const;

    // The valid lines, then the findings and the summary as formatReport writes them; control
    // characters escaped, so that each is one line.
    std::string format() const;

    // One line per item that verified, "<path>: valid: <signer>".
    std::vector<std::string> valid;
    Report report;

  private:
    // Reports a Mach-O file: its slices' findings and, when they all hold, its valid line, or,
    // given `signer`, sets that to what signed every slice instead. Returns the cdhashes of its
    // slices, empty when it does not verify.
    std::vector<std::string> verifyMachO(const ByteSource& bytes, const std::string& path,
                                         const BundleFiles& bundle, std::string* signer = nullptr);
    // Every Mach-O entry of a JAR; `inBundle`: a sealed JAR of a bundle, which may well hold none.
    void verifyJar(const std::string& path, bool inBundle);
    // `path` is a bundle folder; returns the cdhashes of its main executable, empty on errors.
    std::vector<std::string> verifyBundle(const std::string& path, size_t depth);
    void add(const std::string& file, std::string text);

    VerifyOptions options;
    size_t errors = 0;
};

}  // namespace checkbundle

#endif  // SHARE_NATIVE_CHECKBUNDLE_SIGNATURECHECK_H_
