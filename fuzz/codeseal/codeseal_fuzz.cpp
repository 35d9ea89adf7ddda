// Fuzzes the seal reader: the input is a CodeResources file. A seal it accepts has rules that
// match quickly and files each recorded by exactly one of a SHA-256 hash, a link target or a
// cdhash; the chosen rule for a path is one of the highest weight among those that match.
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>

#include "CodeSeal.h"
#include "XmlPlist.h"

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view xml(reinterpret_cast<const char*>(data), size);
    checkbundle::PlistValue root;
    std::string error;
    if (!checkbundle::XmlPlist::parse(xml, root, error)) {
        check(!error.empty());
    }
    checkbundle::CodeSeal seal;
    error.clear();
    if (!seal.read(xml, error)) {
        check(!error.empty());
        return 0;
    }
    for (const auto& file : seal.files) {
        const auto& record = file.second;
        const int kinds = !record.hash2.empty() + record.link + !record.cdhash.empty();
        check(kinds == 1);
        check(record.hash2.empty() || record.hash2.size() == 32);
    }
    static const std::string paths[] = {"Info.plist", "MacOS/helper", "Resources/a.lproj/x",
                                        "Frameworks/A.framework", "a/b/c/.DS_Store"};
    for (const std::string& path : paths) {
        const checkbundle::CodeSeal::Rule* rule = seal.ruleFor(path);
        for (const auto& other : seal.rules) {
            if (std::regex_search(path, other.expression)) {
                check(rule != nullptr && rule->weight >= other.weight);
            }
        }
    }
    return 0;
}
