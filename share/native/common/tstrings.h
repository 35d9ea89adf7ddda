// Byte-string algorithms the launcher shares, and `tstrings::any`, the builder every message is made with.
#ifndef TSTRINGS_H
#define TSTRINGS_H

#include <sstream>
#include <string>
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
// split(out, ":a:", ":", SPLIT_ALL) appends "", "a", "". An empty `str` or delimiter appends nothing.
void split(std::vector<std::string>& out, const std::string& str, const std::string& delimiter,
           SplitType st = SPLIT_ALL);

// Left to right, never searching inserted text: replace("aa", "a", "aa") == "aaaa".
std::string replace(const std::string& str, const std::string& search,
                    const std::string& replacement);

// trim("  a b  ", " ") == "a b"; an empty set returns `str` unchanged.
std::string trim(const std::string& str, const std::string& chars);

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
class any {
public:
    any() = default;
    any(const std::string& text) { data << text; }  // NOLINT: implicit on purpose
    any(const char* text) { data << text; }         // NOLINT: implicit on purpose
    any(const any& other) { data << other.str(); }

    template <class T>
    any& operator<<(const T& value) {
        data << value;
        return *this;
    }

    std::string str() const { return data.str(); }

private:
    std::ostringstream data;
};

}  // namespace tstrings

#endif  // TSTRINGS_H
