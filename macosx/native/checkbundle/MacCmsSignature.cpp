// A Mac build without libcrypto: the code pages, slots and seal are verified with CommonCrypto's
// digests, the CMS signature and its chain are not, and the output says so.
#include "CmsSignature.h"

namespace checkbundle {

const std::string_view CmsSignature::kAppleRootSha256(
    "\xb0\xb1\x73\x0e\xcb\xc7\xff\x45\x05\x14\x2c\x49\xf1\x29\x5e\x6e"
    "\xda\x6b\xca\xed\x7e\x2c\x68\xc5\xbe\x91\xb5\xa1\x10\x01\xf0\x24",
    32);

bool CmsSignature::available() { return false; }

CmsVerdict CmsSignature::verify(std::string_view, std::string_view, const std::string&, int64_t) {
    CmsVerdict verdict;
    verdict.problem = "the CMS signature is not verified by this build (no libcrypto)";
    return verdict;
}

bool CmsSignature::loadCertificate(const std::string&, std::string&, std::string& error) {
    error = "this build verifies no certificate (no libcrypto)";
    return false;
}

}  // namespace checkbundle
