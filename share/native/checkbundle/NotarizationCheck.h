// The notarization preflight: every Mach-O file of a bundle, and every one inside the JARs and
// zips of its Contents/app, read from its own load commands and code signature, with what Apple's
// notary service would reject.
#ifndef SHARE_NATIVE_CHECKBUNDLE_NOTARIZATIONCHECK_H_
#define SHARE_NATIVE_CHECKBUNDLE_NOTARIZATIONCHECK_H_

#include <string>
#include <vector>

#include "Findings.h"

namespace checkbundle {

struct NotarizationFindings {
    // Sorted by file; each names its file, a JAR entry as "<jar>!/<entry>".
    std::vector<Finding> findings;
    // Past the first ten thousand of their kind: counted, not kept.
    size_t omittedErrors = 0;
    size_t omittedWarnings = 0;
};

// `root` is the bundle's resolved folder, `launcher` its executable. Reads structures only: no
// hash and no certificate is verified.
NotarizationFindings checkNotarization(const std::string& root, const std::string& launcher);

}  // namespace checkbundle

#endif  // SHARE_NATIVE_CHECKBUNDLE_NOTARIZATIONCHECK_H_
