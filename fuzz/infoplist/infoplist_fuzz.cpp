// Fuzzes the checker's property list scanner against what its answers must mean in the text: a
// string is the plain text between the <string> right after the key (blanks and comments between
// them skipped) and its </string>, decoded without growing; any other element is never read as a
// string (CFBundleExecutable given as <integer> must not take the next <string>); every answer
// lies inside the input. A binary list ("bplist00") gives a string no longer than UTF-8 makes of
// its bytes, or the tag of another element. The first byte chooses the key.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "InfoPlist.h"

namespace {

using checkbundle::InfoPlist;

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

bool startsWith(std::string_view text, size_t at, std::string_view prefix) {
    return text.compare(at, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static const std::string_view keys[] = {"CFBundleExecutable", "LSMinimumSystemVersion",
                                            "com.apple.security.cs.disable-library-validation",
                                            "K"};
    const std::string_view key = keys[data[0] % (sizeof(keys) / sizeof(keys[0]))];
    const std::string_view xml(reinterpret_cast<const char*>(data) + 1, size - 1);
    const InfoPlist::Value value = InfoPlist(xml).valueOf(key);
    check(value.offset <= xml.size() && value.length <= xml.size() - value.offset);

    if (startsWith(xml, 0, "bplist00")) {
        const std::string_view raw = xml.substr(value.offset, value.length);
        static const std::string_view tags[] = {"<integer>", "<real>",  "<date>", "<data>",
                                                "<uid>",     "<array>", "<set>",  "<dict>",
                                                "<true/>",   "<false/>"};
        switch (value.kind) {
            case InfoPlist::Value::String:
                // ASCII as it is; UTF-16 at most three bytes for each two.
                check(value.text == raw || value.text.size() <= raw.size() / 2 * 3);
                break;
            case InfoPlist::Value::Other:
                check(std::find(std::begin(tags), std::end(tags), value.text) != std::end(tags));
                break;
            default:
                check(value.text.empty());
        }
        return 0;
    }

    const std::string tag = "<key>" + std::string(key) + "</key>";
    const size_t keyAt = xml.find(tag);
    check((value.kind == InfoPlist::Value::Missing) == (keyAt == std::string_view::npos));
    if (keyAt == std::string_view::npos) {
        check(value.text.empty() && value.length == 0);
        return 0;
    }
    size_t at = keyAt + tag.size();
    for (;;) {
        while (at < xml.size() &&
               std::string_view(" \t\r\n").find(xml[at]) != std::string_view::npos) {
            ++at;
        }
        if (!startsWith(xml, at, "<!--")) {
            break;
        }
        const size_t end = xml.find("-->", at + 4);
        if (end == std::string_view::npos) {
            // A comment that does not end: nothing after it is read.
            check(value.kind == InfoPlist::Value::Unreadable && value.text.empty());
            return 0;
        }
        at = end + 3;
    }
    const std::string_view raw = xml.substr(value.offset, value.length);
    const bool stringElement = startsWith(xml, at, "<string>") || startsWith(xml, at, "<string/>");

    switch (value.kind) {
        case InfoPlist::Value::Missing:
            break;
        case InfoPlist::Value::String:
            check(stringElement);
            if (startsWith(xml, at, "<string/>")) {
                check(value.text.empty() && value.length == 0);
                break;
            }
            check(value.offset == at + 8 &&
                  startsWith(xml, value.offset + value.length, "</string>"));
            // Plain text: no markup, decoded without growing; a '<' only from an entity.
            check(raw.find('<') == std::string_view::npos);
            check(value.text.size() <= raw.size());
            check(raw.find('&') != std::string_view::npos || value.text == raw);
            check(value.text.find('<') == std::string::npos ||
                  raw.find("&lt;") != std::string_view::npos);
            break;
        case InfoPlist::Value::Other:
            check(!stringElement && value.offset == at && value.text == raw);
            check(!raw.empty() && raw.size() <= InfoPlist::kMaxTag);
            check(raw.back() == '>' || raw.size() == InfoPlist::kMaxTag);
            check(raw.find('>') == raw.size() - 1 || raw.find('>') == std::string_view::npos);
            break;
        case InfoPlist::Value::Unreadable:
            check(value.text.empty() && value.length == 0);
            if (startsWith(xml, at, "<string>")) {
                const size_t markup = xml.find('<', at + 8);
                check(markup == std::string_view::npos || !startsWith(xml, markup, "</string>"));
            } else {
                check(!stringElement && xml.size() - at <= InfoPlist::kMaxTag &&
                      xml.find('>', at) == std::string_view::npos);
            }
            break;
    }
    return 0;
}
