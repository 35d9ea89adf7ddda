// Answers the packaging tool's questions about a configuration file with the launcher's own
// parser, so that no other program reads or edits the format:
//
//   check-bundle --cfg-query java-options CFG [ROOT]
//       the java-options values of [JavaOptions] that the launcher keeps, each ending in NUL:
//       unexpanded, or with ROOT as the launcher of the bundle at ROOT expands them
//   check-bundle --cfg-query add-java-option CFG OPTION
//       CFG rewritten with java-options=OPTION where the launcher reads it
//   check-bundle --cfg-query runtime CFG ROOT
//       the runtime folder that the launcher of the bundle at ROOT uses, expanded, ending in NUL
#ifndef SHARE_NATIVE_CHECKBUNDLE_CFGQUERY_H_
#define SHARE_NATIVE_CHECKBUNDLE_CFGQUERY_H_

#include <stdexcept>
#include <string>
#include <vector>

namespace cfgquery {

// A question that is not one of the above: the caller's mistake.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What goes to standard output. Throws UsageError for a bad question and TwError (or
// std::runtime_error) when the file cannot be read, parsed or written.
std::string answer(const std::vector<std::string>& args);

// answer() on standard output; the exit code: 1 with one line on stderr when the file cannot be
// read or written, 2 for a bad question.
int run(const std::vector<std::string>& args);

}  // namespace cfgquery

#endif  // SHARE_NATIVE_CHECKBUNDLE_CFGQUERY_H_
