// Reads a bundle's seal, Contents/_CodeSignature/CodeResources: the rules that say which files
// are sealed, omitted, optional or nested code, and what each sealed file's hash, link target or
// code directory hash is.
#ifndef SHARE_NATIVE_CHECKBUNDLE_CODESEAL_H_
#define SHARE_NATIVE_CHECKBUNDLE_CODESEAL_H_

#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace checkbundle {

class CodeSeal {
  public:
    struct Rule {
        std::string pattern;  // a POSIX extended expression, searched for in the relative path
        std::regex expression;
        bool omit = false;
        bool optional = false;
        bool nested = false;
        double weight = 1;
    };

    struct File {
        std::string hash2;  // SHA-256 of the content; empty for links and nested code
        bool optional = false;
        bool link = false;
        std::string target;  // a link's target text
        std::string cdhash;  // nested code: its code directory hash
    };

    // Far above what real seals hold; the expressions are kept simple enough to run quickly.
    static constexpr size_t kMaxRules = 1024;
    static constexpr size_t kMaxPattern = 1024;
    static constexpr size_t kMaxBytes = 64u << 20;

    // Reads the seal, or returns false with the reason. Only the current format (rules2,
    // files2) is read.
    bool read(std::string_view xml, std::string& error);

    // The rule of the highest weight that matches `path` (relative to Contents), the first of
    // them where weights are equal; nullptr when none does.
    const Rule* ruleFor(const std::string& path) const;

    std::vector<Rule> rules;
    std::map<std::string, File> files;  // by path relative to Contents
};

}  // namespace checkbundle

#endif  // SHARE_NATIVE_CHECKBUNDLE_CODESEAL_H_
