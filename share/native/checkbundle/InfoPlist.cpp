// A key's value in an XML property list, found by scanning its text.
#include "InfoPlist.h"

#include <algorithm>
#include <cstdint>

#include "XmlPlist.h"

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

// Past the blanks and complete comments at `at`, as an XML reader reads past them; npos when a
// comment does not end.
size_t skipBlanksAndComments(std::string_view xml, size_t at) {
    constexpr std::string_view open = "<!--";
    constexpr std::string_view close = "-->";
    for (;;) {
        while (at < xml.size() && isBlank(xml[at])) {
            ++at;
        }
        if (xml.compare(at, open.size(), open) != 0) {
            return at;
        }
        const size_t end = xml.find(close, at + open.size());
        if (end == std::string_view::npos) {
            return std::string_view::npos;
        }
        at = end + close.size();
    }
}

// The big-endian number of `width` bytes (1 to 8) at `at`, which the caller has bounded.
uint64_t bigEndian(std::string_view data, size_t at, size_t width) {
    uint64_t n = 0;
    for (size_t i = 0; i < width; ++i) {
        n = n << 8 | static_cast<unsigned char>(data[at + i]);
    }
    return n;
}

// A binary property list ("bplist00"), read as far as one key of its top dictionary: a trailer
// of 32 bytes gives the width of offsets and object references, the number of objects, the top
// one and where the table of their offsets starts.
class BinaryPlist {
  public:
    explicit BinaryPlist(std::string_view data) : data(data) {}

    InfoPlist::Value valueOf(std::string_view key) const {
        InfoPlist::Value value;
        value.kind = InfoPlist::Value::Unreadable;
        if (data.size() < 8 + 32) {
            return value;
        }
        const size_t trailer = data.size() - 32;
        offsetWidth = static_cast<unsigned char>(data[trailer + 6]);
        refWidth = static_cast<unsigned char>(data[trailer + 7]);
        objects = bigEndian(data, trailer + 8, 8);
        const uint64_t top = bigEndian(data, trailer + 16, 8);
        table = bigEndian(data, trailer + 24, 8);
        if (offsetWidth < 1 || offsetWidth > 8 || refWidth < 1 || refWidth > 8 || table < 8 ||
            table > trailer || objects > (trailer - table) / offsetWidth || top >= objects) {
            return value;
        }
        size_t at = 0;
        uint64_t count = 0;
        if (!object(top, at) || !length(at, 0xd, count) || count > (table - at) / refWidth / 2) {
            return value;
        }
        for (uint64_t i = 0; i < count; ++i) {
            std::string name;
            size_t keyAt = 0;
            size_t keyLength = 0;
            if (!string(bigEndian(data, at + i * refWidth, refWidth), name, keyAt, keyLength)) {
                return value;
            }
            if (name == key) {
                return element(bigEndian(data, at + (count + i) * refWidth, refWidth));
            }
        }
        value.kind = InfoPlist::Value::Missing;
        return value;
    }

  private:
    // Where object `index` starts, after its marker byte's place.
    bool object(uint64_t index, size_t& at) const {
        if (index >= objects) {
            return false;
        }
        const uint64_t offset = bigEndian(data, table + index * offsetWidth, offsetWidth);
        if (offset < 8 || offset >= table) {
            return false;
        }
        at = static_cast<size_t>(offset);
        return true;
    }

    // The count of the object at `at` whose marker's high half is `type`, moving past its
    // header; a count of 15 or more follows the marker as an integer object.
    bool length(size_t& at, unsigned type, uint64_t& count) const {
        const unsigned marker = static_cast<unsigned char>(data[at]);
        if (marker >> 4 != type) {
            return false;
        }
        ++at;
        count = marker & 0xf;
        if (count != 0xf) {
            return true;
        }
        if (at >= table || static_cast<unsigned char>(data[at]) >> 4 != 1) {
            return false;
        }
        const size_t width = size_t(1) << (data[at] & 0x3);
        if (width > table - at - 1) {
            return false;
        }
        count = bigEndian(data, at + 1, width);
        at += 1 + width;
        return true;
    }

    // An ASCII or UTF-16 string object as UTF-8, and where its bytes lie.
    bool string(uint64_t index, std::string& out, size_t& at, size_t& bytes) const {
        if (!object(index, at)) {
            return false;
        }
        const unsigned type = static_cast<unsigned char>(data[at]) >> 4;
        uint64_t count = 0;
        if ((type != 5 && type != 6) || !length(at, type, count) ||
            count > (table - at) / (type == 5 ? 1 : 2)) {
            return false;
        }
        bytes = static_cast<size_t>(count) * (type == 5 ? 1 : 2);
        if (type == 5) {
            out.assign(data.substr(at, bytes));
            return true;
        }
        for (size_t i = 0; i < count; ++i) {
            uint32_t unit = static_cast<uint32_t>(bigEndian(data, at + 2 * i, 2));
            if (unit >= 0xd800 && unit < 0xdc00 && i + 1 < count) {
                const uint32_t low = static_cast<uint32_t>(bigEndian(data, at + 2 * i + 2, 2));
                if (low >= 0xdc00 && low < 0xe000) {
                    unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
                    ++i;
                }
            }
            XmlPlist::appendUtf8(out, unit);
        }
        return true;
    }

    // The value object as the XML form's scanner gives it: a string, or another element named
    // by its XML tag.
    InfoPlist::Value element(uint64_t index) const {
        InfoPlist::Value value;
        value.kind = InfoPlist::Value::Unreadable;
        size_t at = 0;
        if (!object(index, at)) {
            return value;
        }
        const unsigned marker = static_cast<unsigned char>(data[at]);
        if (marker >> 4 == 5 || marker >> 4 == 6) {
            if (string(index, value.text, value.offset, value.length)) {
                value.kind = InfoPlist::Value::String;
            }
            return value;
        }
        static const char* const tags[16] = {
            nullptr, "<integer>", "<real>",  "<date>", "<data>", nullptr,  nullptr, nullptr,
            "<uid>", nullptr,     "<array>", nullptr,  "<set>",  "<dict>", nullptr, nullptr};
        const char* tag = marker == 0x08   ? "<false/>"
                          : marker == 0x09 ? "<true/>"
                                           : tags[marker >> 4];
        if (tag != nullptr) {
            value.kind = InfoPlist::Value::Other;
            value.text = tag;
            value.offset = at;
            value.length = 1;
        }
        return value;
    }

    std::string_view data;
    mutable size_t offsetWidth = 0;
    mutable size_t refWidth = 0;
    mutable uint64_t objects = 0;
    mutable uint64_t table = 0;
};

}  // namespace

bool InfoPlist::isBinary() const { return xml.compare(0, 8, "bplist00") == 0; }

InfoPlist::Value InfoPlist::valueOf(std::string_view key) const {
    if (isBinary()) {
        return BinaryPlist(xml).valueOf(key);
    }
    Value value;
    const std::string wanted = "<key>" + std::string(key) + "</key>";
    size_t at = xml.find(wanted);
    if (at == std::string_view::npos) {
        return value;
    }
    at += wanted.size();
    value.kind = Value::Unreadable;
    const size_t after = skipBlanksAndComments(xml, at);
    if (after == std::string_view::npos) {
        value.offset = at;
        return value;
    }
    at = after;
    value.offset = at;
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
