// A key's value in an XML property list, found by scanning its text.
#include "InfoPlist.h"

#include <algorithm>

namespace checkbundle {

namespace {

bool isBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

// One pass, so that "&amp;lt;" gives "&lt;" and not "<"; an '&' that starts none of the five
// stays as it is.
std::string decodeEntities(std::string_view text) {
    static const struct {
        std::string_view name;
        char ch;
    } entities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        bool decoded = false;
        if (text[i] == '&') {
            for (const auto& entity : entities) {
                if (text.compare(i, entity.name.size(), entity.name) == 0) {
                    out += entity.ch;
                    i += entity.name.size();
                    decoded = true;
                    break;
                }
            }
        }
        if (!decoded) {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace

InfoPlist::Value InfoPlist::valueOf(std::string_view key) const {
    Value value;
    const std::string wanted = "<key>" + std::string(key) + "</key>";
    size_t at = xml.find(wanted);
    if (at == std::string_view::npos) {
        return value;
    }
    at += wanted.size();
    while (at < xml.size() && isBlank(xml[at])) {
        ++at;
    }
    value.offset = at;
    value.kind = Value::Unreadable;
    constexpr std::string_view open = "<string>";
    constexpr std::string_view empty = "<string/>";
    constexpr std::string_view close = "</string>";
    if (xml.compare(at, empty.size(), empty) == 0) {
        value.kind = Value::String;
        value.offset = at + empty.size();
        return value;
    }
    if (xml.compare(at, open.size(), open) == 0) {
        const size_t start = at + open.size();
        // Plain text ends at the first '<', which must then close the element.
        const size_t end = xml.find('<', start);
        if (end == std::string_view::npos || xml.compare(end, close.size(), close) != 0) {
            value.offset = start;
            return value;
        }
        value.kind = Value::String;
        value.offset = start;
        value.length = end - start;
        value.text = decodeEntities(xml.substr(start, end - start));
        return value;
    }
    // Any other element, or text where an element belongs: as far as its first '>'.
    value.length = std::min(xml.size() - at, kMaxTag);
    const size_t tagEnd = xml.substr(at, value.length).find('>');
    if (tagEnd != std::string_view::npos) {
        value.length = tagEnd + 1;
    } else if (xml.size() - at <= kMaxTag) {
        value.length = 0;
        return value;
    }
    value.kind = Value::Other;
    value.text = std::string(xml.substr(at, value.length));
    return value;
}

}  // namespace checkbundle
