// Fuzzes the CMS signature check: the input is the DER message; it must never be found to hold
// over content it does not sign, and whatever it says of a failure is one reason.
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
    const std::string_view der(reinterpret_cast<const char*>(data), size);
    // A fixed time, so that a seed's verdict does not change with the day it runs.
    const int64_t when = 1700000000;
    const checkbundle::CmsVerdict verdict =
        checkbundle::CmsSignature::verify(der, "not a code directory", std::string(), when);
    // No signature of Apple's tools signs these bytes.
    check(!verdict.problem.empty());
    check(verdict.problem.find('\n') == std::string::npos);
    check(!verdict.timestamped || verdict.timestamp != 0 || verdict.problem.size() > 0);
    return 0;
}
