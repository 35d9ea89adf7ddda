// One launcher's configuration file, read with the launcher's own parser and macros: what each
// line shows (unknown names, misplaced properties, line ends), then what the values name (the main
// class, paths, options, class-data caches and the runtime).
#ifndef SHARE_NATIVE_CHECKBUNDLE_CONFIGCHECK_H_
#define SHARE_NATIVE_CHECKBUNDLE_CONFIGCHECK_H_

#include <string>

#include "Findings.h"

namespace checkbundle {

// `findings.file` is the configuration of the launcher `exe` of the bundle at `rootDir`.
void checkConfig(const std::string& rootDir, const std::string& exe, Findings& findings);

}  // namespace checkbundle

#endif  // SHARE_NATIVE_CHECKBUNDLE_CONFIGCHECK_H_
