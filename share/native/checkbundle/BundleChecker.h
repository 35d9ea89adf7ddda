// Checks an application bundle the way the launcher will read it, for packagers: the
// configuration file with the launcher's own parser and macros, the paths it names and the runtime.
#ifndef SHARE_NATIVE_CHECKBUNDLE_BUNDLECHECKER_H_
#define SHARE_NATIVE_CHECKBUNDLE_BUNDLECHECKER_H_

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace checkbundle {

struct Finding {
    enum Kind { Error, Warning };

    size_t line;  // 1-based line of the configuration file; 0 when it belongs to no line
    Kind kind;
    std::string text;
    // The file the finding is about; empty: the main launcher's configuration, `cfgPath`.
    std::string file = std::string();
};

struct Report {
    // The configuration of the executable that Info.plist names (or of the one there is).
    std::string cfgPath;
    // Grouped by file, in the order the files were checked; in a file, line-less findings first,
    // then by line; findings of one line in the order they were made.
    std::vector<Finding> findings;
    // Found past the first ten thousand of their kind: counted, not kept.
    size_t omittedErrors = 0;
    size_t omittedWarnings = 0;

    // Omitted ones included.
    size_t count(Finding::Kind kind) const;
};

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

// The fewest single-byte insertions, deletions, substitutions and swaps of neighbours that turn
// `a` into `b`: editDistance("app.mainclas", "app.mainclass") == 1.
size_t editDistance(std::string_view a, std::string_view b);

}  // namespace checkbundle

#endif  // SHARE_NATIVE_CHECKBUNDLE_BUNDLECHECKER_H_
