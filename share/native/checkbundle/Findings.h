// What the checker finds in a bundle: the findings, the collector that keeps them within bounds,
// the report they end in, and how a finding quotes the names and values it shows.
#ifndef SHARE_NATIVE_CHECKBUNDLE_FINDINGS_H_
#define SHARE_NATIVE_CHECKBUNDLE_FINDINGS_H_

#include <cstddef>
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

// The findings made so far. A file of a million mistyped lines would make a million of them;
// past a limit they are only counted.
class Findings {
  public:
    // `about`: the file the finding names; empty: `file`.
    void add(size_t line, Finding::Kind kind, std::string text, std::string about = std::string());

    // Of each kind, so that warnings never crowd out an error.
    static constexpr size_t limit = 10000;
    // The configuration being checked.
    std::string file;
    std::vector<Finding> list;
    size_t kept[2] = {};
    size_t omitted[2] = {};
};

// A name or value as a finding quotes it: cut when long, at the start of a UTF-8 character.
// Findings are escaped as they are printed.
std::string shown(std::string_view text);

// shown(text) in double quotes.
std::string inQuotes(std::string_view text);

}  // namespace checkbundle

#endif  // SHARE_NATIVE_CHECKBUNDLE_FINDINGS_H_
