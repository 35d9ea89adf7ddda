// Reads a bundle seal through the property list reader, and compiles its rules, refusing
// expressions whose matching time could grow without bound.
#include "CodeSeal.h"

#include <algorithm>
#include <cstdlib>

#include "XmlPlist.h"

namespace checkbundle {

namespace {

// Far above the one or two of Apple's rules.
constexpr size_t kMaxQuantifiers = 16;

// Whether an expression could take a matcher long to compile or run: counted repetition ("a{99}"
// builds a state per repetition), a quantified group that holds a quantifier ("(a*)*", which
// takes a backtracking matcher exponential time), or many quantifiers. Apple's rules have none.
bool tooComplex(std::string_view pattern) {
    // The count takes in every '*', '+' and '?', even escaped or inside brackets, and one '{'
    // anywhere is enough, so the test errs toward refusing. Sixteen quantifiers pass, seventeen do
    // not.
    if (pattern.find('{') != std::string_view::npos ||
        static_cast<size_t>(std::count_if(pattern.begin(), pattern.end(), [](char c) {
            return c == '*' || c == '+' || c == '?';
        })) > kMaxQuantifiers) {
        return true;
    }
    // A stack with one entry per open group, above a bottom entry for the text outside all groups.
    // That entry is never popped, since a ')' with no open group fails the size test, so back() is
    // valid throughout.
    std::vector<bool> quantified(1, false);  // per open group: whether it holds a quantifier
    bool escaped = false;
    bool inClass = false;
    bool lastClosedQuantified = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        const bool quantifier = c == '*' || c == '+' || c == '?' || c == '{';
        if (escaped) {
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (inClass) {
            inClass = c != ']';
        } else if (c == '[') {
            inClass = true;
        } else if (c == '(') {
            quantified.push_back(false);
        } else if (c == ')' && quantified.size() > 1) {
            lastClosedQuantified = quantified.back();
            quantified.pop_back();
            // A quantifier inside a group also counts for the group around it. In "((a*)b)*" the
            // inner group closes as quantified and marks the outer one, whose ')' is followed by
            // '*', so the pattern is refused.
            quantified.back() = quantified.back() || lastClosedQuantified;
            if (i + 1 < pattern.size()) {
                const char next = pattern[i + 1];
                // '?' is left out because it repeats nothing: "(a*)?" passes, "(a*)+" does not.
                if ((next == '*' || next == '+' || next == '{') && lastClosedQuantified) {
                    return true;
                }
            }
            continue;
        } else if (quantifier) {
            quantified.back() = true;
        }
    }
    return false;
}

// A missing key and a value other than true both read as false.
bool flag(const PlistValue& rule, std::string_view key) {
    const PlistValue* value = rule.find(key);
    return value != nullptr && value->isTrue();
}

// POSIX extended, as Apple's tools match them. GCC's library can match in time linear in the
// path (no backtracking) where asked to.
#ifdef __GLIBCXX__
constexpr auto kSyntax =
    std::regex::extended | std::regex::nosubs | std::regex_constants::__polynomial;
#else
constexpr auto kSyntax = std::regex::extended | std::regex::nosubs;
#endif

}  // namespace

// Checks size, then structure, then each rule, then each file, and stops at the first failure.
// Entries read before a failure stay in `rules` and `files`, so their contents count only after a
// return of true.
bool CodeSeal::read(std::string_view xml, std::string& error) {
    rules.clear();
    files.clear();
    if (xml.size() > kMaxBytes) {
        error = "a seal larger than any real one";
        return false;
    }
    PlistValue root;
    if (!XmlPlist::parse(xml, root, error)) {
        error = "the seal is not a property list: " + error;
        return false;
    }
    const PlistValue* rules2 = root.find("rules2");
    const PlistValue* files2 = root.find("files2");
    if (root.type != PlistValue::Dict || rules2 == nullptr || files2 == nullptr ||
        rules2->type != PlistValue::Dict || files2->type != PlistValue::Dict) {
        error = "the seal has no rules2 and files2 dictionaries";
        return false;
    }
    if (rules2->entries.size() > kMaxRules) {
        error = "the seal has more rules than any real one";
        return false;
    }
    for (const auto& entry : rules2->entries) {
        Rule rule;
        rule.pattern = entry.first;
        // Must come before the expression is compiled below, since compiling is itself one of the
        // costs that tooComplex guards against.
        if (rule.pattern.size() > kMaxPattern || tooComplex(rule.pattern)) {
            error = "a seal rule too long or too complex to match: " + rule.pattern;
            return false;
        }
        const PlistValue& value = entry.second;
        // A rule given as plain true keeps the defaults of Rule: weight 1 and no flags.
        if (value.type == PlistValue::Dict) {
            rule.omit = flag(value, "omit");
            rule.optional = flag(value, "optional");
            rule.nested = flag(value, "nested");
            const PlistValue* weight = value.find("weight");
            if (weight != nullptr) {
                // Text that does not start with a number gives 0, which ranks below the default
                // weight of 1.
                rule.weight = std::strtod(weight->text.c_str(), nullptr);
            }
        } else if (!value.isTrue()) {
            error = "a seal rule that is neither true nor a dictionary: " + rule.pattern;
            return false;
        }
        try {
            rule.expression = std::regex(rule.pattern, kSyntax);
        } catch (const std::regex_error&) {
            error = "a seal rule that is not a regular expression: " + rule.pattern;
            return false;
        }
        // Keeps the order of the entries, which ruleFor relies on to settle equal weights.
        rules.push_back(std::move(rule));
    }
    for (const auto& entry : files2->entries) {
        File file;
        const PlistValue& value = entry.second;
        if (value.type == PlistValue::Data) {
            error = "a sealed file recorded without its SHA-256 hash: " + entry.first;
            return false;
        }
        if (value.type != PlistValue::Dict) {
            error = "a sealed file recorded as neither hash nor dictionary: " + entry.first;
            return false;
        }
        file.optional = flag(value, "optional");
        const PlistValue* hash2 = value.find("hash2");
        const PlistValue* symlink = value.find("symlink");
        const PlistValue* cdhash = value.find("cdhash");
        // The first form that fits wins: hash, then link, then cdhash. The hash must be 32 raw
        // bytes, the length of a SHA-256 digest; one of another length is passed over, and the
        // entry is refused unless a link or cdhash follows.
        if (hash2 != nullptr && hash2->type == PlistValue::Data && hash2->text.size() == 32) {
            file.hash2 = hash2->text;
        } else if (symlink != nullptr && symlink->type == PlistValue::String) {
            // Set apart from the target, so that a link whose target text is empty is still known
            // as a link.
            file.link = true;
            file.target = symlink->text;
        } else if (cdhash != nullptr && cdhash->type == PlistValue::Data && !cdhash->text.empty()) {
            file.cdhash = cdhash->text;
        } else {
            error = "a sealed file recorded without a SHA-256 hash, link or cdhash: " + entry.first;
            return false;
        }
        files[entry.first] = std::move(file);
    }
    return true;
}

// The result points into `rules`, so it is valid only until that vector changes, as on another
// read().
const CodeSeal::Rule* CodeSeal::ruleFor(const std::string& path) const {
    const Rule* best = nullptr;
    for (const Rule& rule : rules) {
        // The weight is compared first, which spares a search that could not change the result.
        // With matching rules of weights 1, 20 and 20, the second is returned and the third is
        // never searched. The search succeeds anywhere in the path, so only a pattern's own '^'
        // ties it to the start.
        if ((best == nullptr || rule.weight > best->weight) &&
            std::regex_search(path, rule.expression)) {
            best = &rule;
        }
    }
    return best;
}

}  // namespace checkbundle
