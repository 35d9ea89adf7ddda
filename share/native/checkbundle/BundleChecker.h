// Checks an application bundle the way the launcher will read it, for packagers: the
// configuration file with the launcher's own parser and macros, the paths it names and the runtime.
#ifndef SHARE_NATIVE_CHECKBUNDLE_BUNDLECHECKER_H_
#define SHARE_NATIVE_CHECKBUNDLE_BUNDLECHECKER_H_

#include <stdexcept>
#include <string>

#include "Findings.h"

namespace checkbundle {

// Why a path cannot be checked at all: not a folder, no Contents/MacOS, no one executable.
class NotABundle : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Throws NotABundle; every other problem is a finding. Every launcher in Contents/MacOS that has
// a configuration in Contents/app is checked, and the whole bundle is walked for links that leave
// it or lead nowhere. `notarization` adds the findings of checkNotarization (NotarizationCheck.h)
// after all others.
Report checkBundle(const std::string& bundlePath, bool notarization = false);

// One line per finding, as compilers write them, a note of the omitted ones, then the summary;
// control characters in paths and texts are escaped, so that each finding is one line:
//   /A/Demo.app/Contents/app/Demo.cfg: error: no app.mainclass, ...
//   /A/Demo.app/Contents/app/Demo.cfg:4: warning: unknown section [Aplication]; ...
//   1 error, 1 warning
std::string formatReport(const Report& report);

}  // namespace checkbundle

#endif  // SHARE_NATIVE_CHECKBUNDLE_BUNDLECHECKER_H_
