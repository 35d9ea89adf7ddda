// Finds the value of a key in a property list (an Info.plist, a signature's entitlements), XML or
// binary, from its bytes alone, for the checker: every read bounded by them, nothing trusted.
#ifndef SHARE_NATIVE_CHECKBUNDLE_INFOPLIST_H_
#define SHARE_NATIVE_CHECKBUNDLE_INFOPLIST_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace checkbundle {

class InfoPlist {
  public:
    struct Value {
        enum Kind {
            Missing,  // no <key>KEY</key>
            String,   // a <string> element, or <string/>
            Other,    // any other element: <integer>, <true/>, <dict>...
            // The text ends inside the element, or its <string> holds markup (a comment, CDATA,
            // another element), which the scanner does not read.
            Unreadable,
        };
        Kind kind = Missing;
        // String: the element's text with the five predefined entities decoded (&lt; &gt; &amp;
        // &quot; &apos;), or a binary list's string as UTF-8; Other: its opening tag,
        // "<integer>" or "<true/>" (for a binary list, the tag its XML form would have); else
        // empty.
        std::string text;
        // Where the undecoded `text` lies in the property list.
        size_t offset = 0;
        size_t length = 0;
    };

    // Opening tags longer than this are cut short; no tag of the format comes near it.
    static constexpr size_t kMaxTag = 64;

    // `xml` must outlive the object.
    explicit InfoPlist(std::string_view xml) : xml(xml) {}

    // The element right after the first <key>KEY</key>, white space and comments between them
    // skipped; `key` is compared as it is written in the file. Of a binary list, the value of
    // KEY in its top dictionary; a damaged one is Unreadable.
    Value valueOf(std::string_view key) const;

    // Whether the list is binary ("bplist00"), not XML.
    bool isBinary() const;

  private:
    std::string_view xml;
};

}  // namespace checkbundle

#endif  // SHARE_NATIVE_CHECKBUNDLE_INFOPLIST_H_
