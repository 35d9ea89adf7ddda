// A small XML property list reader: the elements Apple's format has, the five named entities and
// numeric character references, comments, the prolog; nothing else of XML.
#include "XmlPlist.h"

#include <cstdint>

namespace checkbundle {

namespace {

// Turns the text of an XML property list into a tree of PlistValue, in one forward pass without
// building any general XML structure. XmlPlist::parse runs a Parser over the text; document reads
// the prolog and the plist element, and value calls itself for the contents of dictionaries and
// arrays. The helpers share one byte position and one error text, and a false result from any of
// them ends the whole parse. Base64 data and character references are decoded by the public
// helpers at the end.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Works on a view, so the text must outlive the parser. The position at only grows and never
// passes xml.size(), which startsWith relies on: compare throws when its start lies past the end.
class Parser {
  public:
    explicit Parser(std::string_view xml) : xml(xml) {}

    bool document(PlistValue& out) {
        if (!skipMisc()) {
            return false;
        }
        std::string tag;
        if (!openTag(tag)) {
            return false;
        }
        if (tag != "plist") {
            return fail("no <plist> element");
        }
        // The outermost value counts as depth 1, so kMaxDepth includes it.
        if (!value(out, 1) || !closeTag("plist") || !skipMisc()) {
            return false;
        }
        return at == xml.size() || fail("text after </plist>");
    }

    std::string error;

  private:
    // Keeps only the first reason, the one nearest the cause, and gives false so that a caller can
    // return the call itself.
    bool fail(std::string why) {
        if (error.empty()) {
            error = std::move(why) + " (at byte " + std::to_string(at) + ")";
        }
        return false;
    }

    bool startsWith(std::string_view prefix) const {
        return xml.compare(at, prefix.size(), prefix) == 0;
    }

    // White space, comments, the XML declaration and the document type.
    bool skipMisc() {
        for (;;) {
            while (at < xml.size() && isBlank(xml[at])) {
                ++at;
            }
            std::string_view end;
            if (startsWith("<!--")) {
                end = "-->";
            } else if (startsWith("<?")) {
                end = "?>";
            } else if (startsWith("<!DOCTYPE")) {
                end = ">";
            } else {
                return true;
            }
            // The search starts past the two opening characters, and the position then moves
            // behind the end mark, so several comments and declarations in a row are taken by the
            // outer loop.
            const size_t found = xml.find(end, at + 2);
            if (found == std::string_view::npos) {
                return fail("a comment or declaration that does not end");
            }
            at = found + end.size();
        }
    }

    // "<name attributes...>" or "<name/>": the name, and whether it closed itself.
    bool openTag(std::string& name, bool* empty = nullptr) {
        if (!skipMisc()) {
            return false;
        }
        if (at >= xml.size() || xml[at] != '<' || startsWith("</")) {
            return fail("an element expected");
        }
        const size_t close = xml.find('>', at);
        if (close == std::string_view::npos) {
            return fail("a tag that does not end");
        }
        std::string_view inside = xml.substr(at + 1, close - at - 1);
        // The slash is cut off before the name is read, so "<true/>" gives the name "true" and not
        // "true/".
        const bool selfClosing = !inside.empty() && inside.back() == '/';
        if (selfClosing) {
            inside.remove_suffix(1);
        }
        size_t nameEnd = 0;
        // The name stops at the first blank; attributes such as the version of a plist element are
        // passed over unread.
        while (nameEnd < inside.size() && !isBlank(inside[nameEnd])) {
            ++nameEnd;
        }
        name = std::string(inside.substr(0, nameEnd));
        // A caller that passes no pointer cannot handle an element without content, so for it
        // "<plist/>" is an error.
        if (empty != nullptr) {
            *empty = selfClosing;
        } else if (selfClosing) {
            return fail("<" + name + "/> where content is expected");
        }
        at = close + 1;
        return true;
    }

    bool closeTag(std::string_view name) {
        if (!skipMisc()) {
            return false;
        }
        // The end tag must match to the byte, with no blank before its '>'.
        const std::string tag = "</" + std::string(name) + ">";
        if (!startsWith(tag)) {
            return fail("no " + tag);
        }
        at += tag.size();
        return true;
    }

    // The character data up to the next '<', entities decoded.
    bool text(std::string& out) {
        out.clear();
        while (at < xml.size() && xml[at] != '<') {
            if (xml[at] != '&') {
                out += xml[at++];
                continue;
            }
            const size_t semi = xml.find(';', at);
            // The limit keeps a stray '&' from pairing with a distant ';'. It also leaves at most
            // nine characters between the two, which bounds the number computed below.
            if (semi == std::string_view::npos || semi - at > 10) {
                return fail("an entity that does not end");
            }
            const std::string_view name = xml.substr(at + 1, semi - at - 1);
            static const std::pair<std::string_view, char> named[] = {
                {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
            bool known = false;
            for (const auto& entity : named) {
                if (name == entity.first) {
                    out += entity.second;
                    known = true;
                }
            }
            if (!known && name.size() >= 2 && name[0] == '#') {
                const bool hex = name[1] == 'x';
                uint32_t code = 0;
                size_t digits = 0;
                // Under that limit the number has at most eight decimal or seven hexadecimal
                // digits, so code cannot overflow 32 bits before its range is checked. For "#x41"
                // the digits 4 and 1 give 4 * 16 + 1 = 65, the letter A.
                for (const char c : name.substr(hex ? 2 : 1)) {
                    const int d = c >= '0' && c <= '9'          ? c - '0'
                                  : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                : -1;
                    if (d < 0) {
                        return fail("a character reference that is not a number");
                    }
                    code = code * (hex ? 16 : 10) + static_cast<uint32_t>(d);
                    ++digits;
                }
                // No digits at all, as in "&#;" or "&#x;", must not pass as code point zero. "&#;"
                // has a name of one character and already fails as unknown.
                if (digits == 0 || code > 0x10ffff) {
                    return fail("a character reference out of range");
                }
                XmlPlist::appendUtf8(out, code);
                known = true;
            }
            if (!known) {
                return fail("an unknown entity");
            }
            at = semi + 1;
        }
        // Text stops at any '<'. Without this test closeTag would skip a comment here as if it
        // stood between elements.
        if (startsWith("<!--") || startsWith("<![CDATA[")) {
            return fail("a comment or CDATA inside a value");
        }
        return true;
    }

    // Fills out, which must be a fresh value: entries and elements are appended, and an empty
    // element leaves text as it was.
    bool value(PlistValue& out, size_t depth) {
        if (depth > XmlPlist::kMaxDepth) {
            return fail("nested too deep");
        }
        // Counts containers as well as scalars over the whole document, but not keys, so the size
        // of the tree is bounded however flat it is.
        if (++values > XmlPlist::kMaxValues) {
            return fail("more values than " + std::to_string(XmlPlist::kMaxValues));
        }
        std::string name;
        bool empty = false;
        if (!openTag(name, &empty)) {
            return false;
        }
        if (name == "true" || name == "false") {
            out.type = PlistValue::Boolean;
            out.text = name;
            // Both "<true/>" and "<true></true>" are accepted.
            return empty || closeTag(name);
        }
        if (name == "dict" || name == "array") {
            const bool dict = name == "dict";
            out.type = dict ? PlistValue::Dict : PlistValue::Array;
            if (empty) {
                return true;
            }
            for (;;) {
                if (!skipMisc()) {
                    return false;
                }
                // Looked for before each key or element, which is how an empty pair such as
                // "<dict></dict>" ends. After a key it is not looked for, so a key without a value
                // fails in openTag.
                if (startsWith("</")) {
                    return closeTag(name);
                }
                if (dict) {
                    std::string key;
                    bool emptyKey = false;
                    if (!openTag(key, &emptyKey)) {
                        return false;
                    }
                    if (key != "key") {
                        return fail("<" + key + "> where a <key> is expected");
                    }
                    // The entry is added first and filled in place, which avoids copying a
                    // subtree. The reference stays good during the recursive call, because that
                    // call only grows the vectors of the child.
                    out.entries.emplace_back();
                    if (!emptyKey && (!text(out.entries.back().first) || !closeTag("key"))) {
                        return false;
                    }
                    if (!value(out.entries.back().second, depth + 1)) {
                        return false;
                    }
                } else {
                    out.elements.emplace_back();
                    if (!value(out.elements.back(), depth + 1)) {
                        return false;
                    }
                }
            }
        }
        static const std::pair<std::string_view, PlistValue::Type> scalars[] = {
            {"string", PlistValue::String},
            {"data", PlistValue::Data},
            {"integer", PlistValue::Integer},
            {"real", PlistValue::Real},
            {"date", PlistValue::Date}};
        for (const auto& scalar : scalars) {
            if (name != scalar.first) {
                continue;
            }
            out.type = scalar.second;
            if (empty) {
                return true;
            }
            std::string content;
            if (!text(content) || !closeTag(name)) {
                return false;
            }
            // Only data is converted. Numbers and dates stay as written, and their form is not
            // checked here.
            if (out.type == PlistValue::Data) {
                return XmlPlist::decodeBase64(content, out.text) ||
                       fail("<data> that is not base64");
            }
            out.text = std::move(content);
            return true;
        }
        return fail("an unknown element <" + name + ">");
    }

    std::string_view xml;
    size_t at = 0;
    size_t values = 0;
};

}  // namespace

// The result points into this value's own entries and lasts only while they are unchanged. A value
// that is not a dictionary has no entries and gives null.
const PlistValue* PlistValue::find(std::string_view key) const {
    for (const auto& entry : entries) {
        if (entry.first == key) {
            return &entry.second;
        }
    }
    return nullptr;
}

// Clears out first, so nothing of an earlier parse remains. After a failure out may hold the part
// of the tree read so far; error is written only then.
bool XmlPlist::parse(std::string_view xml, PlistValue& out, std::string& error) {
    out = PlistValue();
    Parser parser(xml);
    if (!parser.document(out)) {
        error = parser.error;
        return false;
    }
    return true;
}

// Collects six bits per character and writes three bytes for every four characters. "TWE=" gives
// 19, 22, 4 and 0, the bytes 4d 61 00; one padding character then cuts the last, leaving "Ma".
bool XmlPlist::decodeBase64(std::string_view text, std::string& out) {
    out.clear();
    uint32_t bits = 0;
    int count = 0;
    size_t padding = 0;
    for (const char c : text) {
        if (isBlank(c)) {
            continue;
        }
        int v;
        if (c >= 'A' && c <= 'Z') {
            v = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            v = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            v = c - '0' + 52;
        } else if (c == '+') {
            v = 62;
        } else if (c == '/') {
            v = 63;
        } else if (c == '=') {
            // Padding counts as six zero bits so that the group of four still fills up; the
            // surplus bytes are removed at the end.
            ++padding;
            v = 0;
        } else {
            return false;
        }
        if (padding > 0 && c != '=') {
            return false;  // text after the padding
        }
        bits = bits << 6 | static_cast<uint32_t>(v);
        if (++count == 4) {
            out += static_cast<char>(bits >> 16);
            out += static_cast<char>(bits >> 8 & 0xff);
            out += static_cast<char>(bits & 0xff);
            bits = 0;
            count = 0;
        }
    }
    // An incomplete group is refused. With whole groups and at most two padding characters, out
    // holds at least three bytes whenever there is padding, so the resize below cannot go under
    // zero.
    if (count != 0 || padding > 2) {
        return false;
    }
    out.resize(out.size() - padding);
    return true;
}

// Expects a code of at most 0x10ffff, which text checks before calling. 0x20ac takes the
// three-byte form: e2, 82, ac.
void XmlPlist::appendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xe0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3f));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
}

}  // namespace checkbundle
