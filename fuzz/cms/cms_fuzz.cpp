// Fuzzes the CMS signature check. The input is a content (a code directory, its length in the
// first two bytes, big-endian) and the DER message that signs it, so that a seed made of a real
// code directory and its signature reaches the chain and timestamp checks. Whatever the message
// holds (certificates, signed attributes, a timestamp token), the check ends with one verdict: a
// reason on one line, or a signer, with a time where it is time-stamped.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "CmsSignature.h"

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const size_t length = std::min<size_t>(size - 2, size_t(data[0]) << 8 | data[1]);
    const std::string_view content(reinterpret_cast<const char*>(data) + 2, length);
    const std::string_view der(reinterpret_cast<const char*>(data) + 2 + length, size - 2 - length);
    // A fixed time, so that a seed's verdict does not change with the day it runs.
    const int64_t when = 1700000000;
    const checkbundle::CmsVerdict verdict =
        checkbundle::CmsSignature::verify(der, content, std::string(), when);
    check(verdict.problem.find('\n') == std::string::npos);
    if (verdict.problem.empty()) {
        check(!verdict.signer.empty());
        check(!verdict.timestamped || verdict.timestamp > 0);
    }
    return 0;
}
