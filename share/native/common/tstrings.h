// Byte-string algorithms the launcher shares, and `tstrings::any`, the builder every message is
// made with.
#ifndef SHARE_NATIVE_COMMON_TSTRINGS_H_
#define SHARE_NATIVE_COMMON_TSTRINGS_H_

#include <charconv>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tstrings {

enum CompareType {
    CASE_SENSITIVE = 0,
    IGNORE_CASE = 1,
};

enum SplitType {
    SPLIT_ALL = 0,         // Every token, empty ones included.
    SPLIT_SKIP_EMPTY = 1,  // Empty tokens are left out.
};

// ASCII letters only: toLower("AbC-1\xC4") == "abc-1\xC4".
std::string toLower(const std::string& str);

bool equals(const std::string& a, const std::string& b, CompareType ct = CASE_SENSITIVE);
bool startsWith(const std::string& str, const std::string& prefix, CompareType ct = CASE_SENSITIVE);
bool endsWith(const std::string& str, const std::string& suffix, CompareType ct = CASE_SENSITIVE);

// Appends the tokens of `str` to `out`, which is not cleared first.
// split(out, ":a:", ":", SPLIT_ALL) appends "", "a", "". An empty `str` or delimiter appends
// nothing.
void split(std::vector<std::string>& out, const std::string& str, const std::string& delimiter,
           SplitType st = SPLIT_ALL);

// Left to right, never searching inserted text: replace("aa", "a", "aa") == "aaaa".
std::string replace(const std::string& str, const std::string& search,
                    const std::string& replacement);

// trim("  a b  ", " ") == "a b"; an empty set returns `str` unchanged.
std::string trim(const std::string& str, const std::string& chars);

// Text made safe to print as part of one terminal line: control characters (C0, DEL and the C1
// controls U+0080-U+009F) and bytes that are no part of valid UTF-8 become escapes, every other
// byte stays, a backslash included: escapeControls("a\rb\x1b\xC2\x9B\xFF") ==
// "a\\rb\\x1b\\xc2\\x9b\\xff"; "\t" gives "\\t".
std::string escapeControls(std::string_view text);

// printf-style formatting into a string. Throws std::invalid_argument for a null format and
// std::runtime_error when the platform's formatter rejects the format.
std::string unsafe_format(const char* format, ...);

// join over {"a", "", "b"} with "," gives "a,,b"; an empty range gives "".
template <class It>
std::string join(It begin, It end, const std::string& delimiter) {
    std::string result;
    for (It it = begin; it != end; ++it) {
        if (it != begin) {
            result += delimiter;
        }
        result += *it;
    }
    return result;
}

// Message builder: (tstrings::any("abc") << 42 << "x").str() == "abc42x".
// Values read as an output stream writes them by default: integers in decimal, bool as 1 or 0,
// pointers in hexadecimal ("0x1f", a null one as "0"), C strings and std::strings as they are.
// Strings and numbers are appended directly, so that building a message sets up no stream or
// locale; other types go through a string stream.
class any {
  public:
    any() = default;
    any(const std::string& text) : data(text) {}    // NOLINT: implicit on purpose
    any(const char* text) { appendCString(text); }  // NOLINT: implicit on purpose

    template <class T>
    any& operator<<(const T& value) {
        if constexpr (std::is_same_v<T, bool>) {
            data += value ? '1' : '0';
        } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, signed char> ||
                             std::is_same_v<T, unsigned char>) {
            data += static_cast<char>(value);
        } else if constexpr (std::is_integral_v<T>) {
            appendInteger(value);
        } else if constexpr (std::is_pointer_v<T>) {
            if constexpr (std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>) {
                appendCString(value);
            } else {
                appendPointer(static_cast<const volatile void*>(value));
            }
        } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            data.append(std::string_view(value));
        } else {
            std::ostringstream stream;
            stream << value;
            data += stream.str();
        }
        return *this;
    }

    std::string str() const { return data; }

  private:
    template <class T>
    void appendInteger(T value) {
        char buffer[24];
        const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof(buffer), value);
        data.append(buffer, r.ptr);
    }

    void appendCString(const char* text) {
        // A stream given a null C string writes nothing (and fails); so does this.
        if (text != nullptr) {
            data += text;
        }
    }

    void appendPointer(const volatile void* pointer);

    std::string data;
};

}  // namespace tstrings

#endif  // SHARE_NATIVE_COMMON_TSTRINGS_H_
