// The byte-string algorithms and the message builder's pointer formatting.
#include "tstrings.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace tstrings {

namespace {

// Not std::tolower: the result must not depend on the locale.
char lowerAscii(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

// Whether the `length` bytes at `a` and at `b` are the same, in place.
bool sameBytes(const char* a, const char* b, size_t length, CompareType ct) {
    if (ct != IGNORE_CASE) {
        // A zero length is answered before memcmp is called, so an empty prefix or suffix matches
        // every string.
        return length == 0 || std::memcmp(a, b, length) == 0;
    }
    // Bytes outside A-Z are compared as they stand, so "\xC4" and "\xE4" differ even when case is
    // ignored.
    for (size_t i = 0; i < length; ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string toLower(const std::string& str) {
    std::string result(str);
    for (char& ch : result) {
        ch = lowerAscii(ch);
    }
    return result;
}

bool equals(const std::string& a, const std::string& b, CompareType ct) {
    // The sizes are compared first because sameBytes reads the same number of bytes from both
    // sides.
    return a.size() == b.size() && sameBytes(a.data(), b.data(), a.size(), ct);
}

bool startsWith(const std::string& str, const std::string& prefix, CompareType ct) {
    return str.size() >= prefix.size() && sameBytes(str.data(), prefix.data(), prefix.size(), ct);
}

bool endsWith(const std::string& str, const std::string& suffix, CompareType ct) {
    // The size test must come first: it keeps the start of the compared tail inside `str`. For
    // "Logger.cpp" and ".cpp" the comparison starts at offset 10 - 4 = 6.
    return str.size() >= suffix.size() &&
           sameBytes(str.data() + str.size() - suffix.size(), suffix.data(), suffix.size(), ct);
}

void split(std::vector<std::string>& out, const std::string& str, const std::string& delimiter,
           SplitType st) {
    // An empty delimiter would be found at `start` again and again without moving it, and the loop
    // would never end. An empty `str` yields no token, even with SPLIT_ALL.
    if (str.empty() || delimiter.empty()) {
        return;
    }
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type pos = str.find(delimiter, start);
        // Without a further delimiter the rest of the string is the last token. In ":a:" the last
        // search starts at 3, the string's size, which substr accepts, and gives "".
        const std::string::size_type end = (pos == std::string::npos) ? str.size() : pos;
        if (st != SPLIT_SKIP_EMPTY || end != start) {
            out.push_back(str.substr(start, end - start));
        }
        if (pos == std::string::npos) {
            return;
        }
        // Delimiters are consumed whole and never overlap: "a:::b" split at "::" gives "a" and
        // ":b".
        start = pos + delimiter.size();
    }
}

std::string replace(const std::string& str, const std::string& search,
                    const std::string& replacement) {
    // An empty `search` would match at every position without moving `start`, so the loop below
    // would not end.
    if (search.empty()) {
        return str;
    }
    std::string::size_type pos = str.find(search);
    if (pos == std::string::npos) {
        return str;
    }
    // A match exists from here on, so `str` is at least as long as `search` and the size computed
    // below cannot wrap.
    std::string result;
    // Exact for a single occurrence, the usual case.
    result.reserve(str.size() - search.size() + replacement.size());
    std::string::size_type start = 0;
    // Only `str` is searched, from just past the last match, while the output grows apart in
    // `result`; inserted text is therefore never matched again.
    for (;; pos = str.find(search, start)) {
        if (pos == std::string::npos) {
            result.append(str, start, std::string::npos);
            return result;
        }
        result.append(str, start, pos - start);
        result += replacement;
        start = pos + search.size();
    }
}

namespace {

// The length of the valid UTF-8 sequence at the start of `text`, or 0 when it starts with none.
size_t utf8Length(std::string_view text) {
    // `text` must not be empty; escapeControls calls this only with at least one byte left.
    const unsigned char lead = static_cast<unsigned char>(text[0]);
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    // C0 and C1 could only begin overlong forms, 80 to BF are continuation bytes, and F5 upwards
    // would pass U+10FFFF; all of them get 0. So does ASCII, which the caller handles beforehand.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[i]);
        // Only the second byte has a narrowed range. ED A0 80, a surrogate, fails here because A0
        // is above 9F.
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
            return 0;
        }
    }
    return length;
}

void appendHexEscape(std::string& out, unsigned char byte) {
    static const char hex[] = "0123456789abcdef";
    out += "\\x";
    out += hex[byte >> 4];
    out += hex[byte & 15];
}

}  // namespace

std::string escapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each branch moves `i` forward by at least one byte, which is what ends the loop.
    for (size_t i = 0; i < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7f) {
            // Runs of plain text at once: most text is nothing else.
            size_t end = i + 1;
            while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x20 &&
                   static_cast<unsigned char>(text[end]) < 0x7f) {
                ++end;
            }
            out.append(text, i, end - i);
            i = end;
        } else if (byte == '\r') {
            out += "\\r";
            ++i;
        } else if (byte == '\t') {
            out += "\\t";
            ++i;
        } else if (byte < 0x80) {
            // Line feed and DEL come through here too, as "\x0a" and "\x7f".
            appendHexEscape(out, byte);
            ++i;
        } else if (const size_t length = utf8Length(text.substr(i))) {
            // U+0080-U+009F: C2 80 to C2 9F, which a terminal may take as commands.
            const bool c1 = byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
            // utf8Length has checked that all `length` bytes are present, so the reads stay in
            // bounds. The loop itself moves `i` past the sequence.
            for (size_t end = i + length; i < end; ++i) {
                if (c1) {
                    appendHexEscape(out, static_cast<unsigned char>(text[i]));
                } else {
                    out += text[i];
                }
            }
        } else {
            // Just one byte is escaped before decoding resumes at the next, so a broken sequence
            // swallows no text after it: E2 82 followed by "A" gives "\xe2\x82A".
            appendHexEscape(out, byte);
            ++i;
        }
    }
    return out;
}

std::string trim(const std::string& str, const std::string& chars) {
    // `chars` is a set of single characters, not a substring: trim("xyabyx", "xy") gives "ab".
    const std::string::size_type first = str.find_first_not_of(chars);
    if (first == std::string::npos) {
        return std::string();
    }
    // Some character outside the set exists, so this search succeeds and `last` is not before
    // `first`. In "  a b  " they are 4 and 2, a length of 3.
    const std::string::size_type last = str.find_last_not_of(chars);
    return str.substr(first, last - first + 1);
}

namespace {

std::string formatList(const char* format, va_list args) {
    // The first attempt usually fits; otherwise the formatter has told the exact length.
    std::string result(256, '\0');
    for (;;) {
        // vsnprintf uses up the list it is given, so each attempt works on its own copy and `args`
        // stays fresh for a second one.
        va_list attempt;
        va_copy(attempt, args);
        const int len = std::vsnprintf(&result[0], result.size(), format, attempt);
        va_end(attempt);
        if (len < 0) {
            // An invalid format or an unencodable wide character: no size would ever fit.
            throw std::runtime_error("Failed to format string: invalid format");
        }
        const auto needed = static_cast<std::string::size_type>(len);
        // The returned length leaves out the terminating NUL, so the comparison is strict: 255
        // characters fit in the first 256 bytes, 256 do not.
        if (needed < result.size()) {
            result.resize(needed);
            return result;
        }
        // One byte more for the NUL, so the next attempt passes the test above.
        result.assign(needed + 1, '\0');
    }
}

}  // namespace

std::string unsafe_format(const char* format, ...) {
    if (!format) {
        throw std::invalid_argument("Destination buffer can't be NULL");
    }
    va_list args;
    va_start(args, format);
    std::string result;
    // va_end has to run in the function that called va_start, on the throwing path as well.
    try {
        result = formatList(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return result;
}

void any::appendPointer(const volatile void* pointer) {
    if (pointer == nullptr) {
        data += '0';
        return;
    }
    // Two hexadecimal digits per byte hold any address. to_chars writes neither a prefix nor a
    // NUL, so "0x" is added separately and the digits are appended up to `r.ptr`.
    char buffer[2 + 2 * sizeof(void*)];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof(buffer),
                                                 reinterpret_cast<std::uintptr_t>(pointer), 16);
    data += "0x";
    data.append(buffer, r.ptr);
}

}  // namespace tstrings
