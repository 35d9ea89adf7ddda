// The runtime a launcher will load: the JVM library where the launcher looks for it, a class-data
// archive, and code for the launcher's processor architectures.
#ifndef SHARE_NATIVE_CHECKBUNDLE_RUNTIMECHECK_H_
#define SHARE_NATIVE_CHECKBUNDLE_RUNTIMECHECK_H_

#include <cstddef>
#include <string>

#include "Findings.h"

namespace checkbundle {

// `runtimeDir` is the folder app.runtime names (given at `line`, 0 when the bundle's own
// Contents/runtime is used), already known to exist; the findings are about `findings.file`.
void checkRuntime(const std::string& runtimeDir, size_t line, const std::string& launcherPath,
                  Findings& findings);

}  // namespace checkbundle

#endif  // SHARE_NATIVE_CHECKBUNDLE_RUNTIMECHECK_H_
