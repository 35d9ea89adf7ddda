// Reads a whole XML property list (a bundle's seal, the code directory hashes a CMS signature
// lists) into a tree, bounded in depth and by its text: nothing of it is trusted.
#ifndef SHARE_NATIVE_CHECKBUNDLE_XMLPLIST_H_
#define SHARE_NATIVE_CHECKBUNDLE_XMLPLIST_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace checkbundle {

struct PlistValue {
    enum Type { Dict, Array, String, Data, Boolean, Integer, Real, Date };
    Type type = String;
    // String: the decoded text; Data: the decoded bytes; Integer, Real, Date: the text as written;
    // Boolean: "true" or "false".
    std::string text;
    // Dict: its entries in the order written (keys may repeat; find() takes the first).
    std::vector<std::pair<std::string, PlistValue>> entries;
    // Array: its elements.
    std::vector<PlistValue> elements;

    const PlistValue* find(std::string_view key) const;
    bool isTrue() const { return type == Boolean && text == "true"; }
};

class XmlPlist {
  public:
    // Deeper than any property list written by Apple's tools.
    static constexpr size_t kMaxDepth = 32;
    // Values in one document: a seal of 100,000 files has about half as many; past this the tree
    // would take over 100 MB.
    static constexpr size_t kMaxValues = 1u << 20;

    // The document's one value, or false with the reason in `error`.
    static bool parse(std::string_view xml, PlistValue& out, std::string& error);

    // Base64 as property lists write it, white space anywhere; false for anything else.
    static bool decodeBase64(std::string_view text, std::string& out);

    // The UTF-8 bytes of one code point, as a character reference or a binary list's UTF-16
    // string gives it.
    static void appendUtf8(std::string& out, uint32_t code);
};

}  // namespace checkbundle

#endif  // SHARE_NATIVE_CHECKBUNDLE_XMLPLIST_H_
