// Verifies the CMS signature of a code signature: that it signs the code directory, with the key
// of a certificate whose chain leads to Apple Root CA (or to a root the user names), valid at the
// time of its secure timestamp, whose token is verified in turn.
#ifndef SHARE_NATIVE_CHECKBUNDLE_CMSSIGNATURE_H_
#define SHARE_NATIVE_CHECKBUNDLE_CMSSIGNATURE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace checkbundle {

struct CmsVerdict {
    // Why the signature does not hold; empty when it does.
    std::string problem;
    std::string signer;  // the leaf certificate's common name
    // What the common name says before its ':': "Developer ID Application", "Apple Development".
    std::string kind;
    // The leaf carries Apple's Developer ID Application marker (1.2.840.113635.100.6.1.13).
    bool developerId = false;
    std::string teamId;  // the leaf's organisational unit
    bool timestamped = false;
    int64_t timestamp = 0;  // seconds since 1970, UTC, from the verified token
    // The hashes of the code directories that the signed attributes list (the first 20 bytes of
    // each, or whole); empty when they list none.
    std::vector<std::string> codeDirectoryHashes;
};

class CmsSignature {
  public:
    // Apple Root CA's SHA-256 fingerprint.
    static const std::string_view kAppleRootSha256;

    // Whether this build verifies CMS signatures at all (a Mac build without libcrypto does not).
    static bool available();

    // Verifies the DER message `der` over `content` (the code directory). `trustRoot`: the DER
    // certificate that the chain must end in instead of Apple Root CA; empty for Apple's.
    // `now`: the time the chain is judged at when there is no secure timestamp.
    static CmsVerdict verify(std::string_view der, std::string_view content,
                             const std::string& trustRoot, int64_t now);

    // A certificate file, PEM or DER, as DER; false with the reason.
    static bool loadCertificate(const std::string& path, std::string& der, std::string& error);
};

}  // namespace checkbundle

#endif  // SHARE_NATIVE_CHECKBUNDLE_CMSSIGNATURE_H_
