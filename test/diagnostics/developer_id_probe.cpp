// Verifies PATH as --notarization verifies each Mach-O (Developer ID Application signatures only),
// but with the chain ending in CERT, so that a self-made CA can reach that rule:
//   developer_id_probe CERT PATH
#include <cstdio>
#include <ctime>
#include <string>

#include "CmsSignature.h"
#include "SignatureCheck.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: developer_id_probe CERT PATH\n");
        return 2;
    }
    checkbundle::VerifyOptions options;
    options.developerIdOnly = true;
    options.now = static_cast<int64_t>(std::time(nullptr));
    std::string error;
    if (!checkbundle::CmsSignature::loadCertificate(argv[1], options.trustRoot, error)) {
        std::fprintf(stderr, "developer_id_probe: %s\n", error.c_str());
        return 2;
    }
    checkbundle::SignatureCheck check(options);
    check.verifyPath(argv[2]);
    const std::string text = check.format();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return check.report.count(checkbundle::Finding::Error) == 0 ? 0 : 1;
}
