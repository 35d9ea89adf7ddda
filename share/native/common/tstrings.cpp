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
        return length == 0 || std::memcmp(a, b, length) == 0;
    }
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
    return a.size() == b.size() && sameBytes(a.data(), b.data(), a.size(), ct);
}

bool startsWith(const std::string& str, const std::string& prefix, CompareType ct) {
    return str.size() >= prefix.size() && sameBytes(str.data(), prefix.data(), prefix.size(), ct);
}

bool endsWith(const std::string& str, const std::string& suffix, CompareType ct) {
    return str.size() >= suffix.size() &&
           sameBytes(str.data() + str.size() - suffix.size(), suffix.data(), suffix.size(), ct);
}

void split(std::vector<std::string>& out, const std::string& str, const std::string& delimiter,
           SplitType st) {
    if (str.empty() || delimiter.empty()) {
        return;
    }
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type pos = str.find(delimiter, start);
        const std::string::size_type end = (pos == std::string::npos) ? str.size() : pos;
        if (st != SPLIT_SKIP_EMPTY || end != start) {
            out.push_back(str.substr(start, end - start));
        }
        if (pos == std::string::npos) {
            return;
        }
        start = pos + delimiter.size();
    }
}

std::string replace(const std::string& str, const std::string& search,
                    const std::string& replacement) {
    if (search.empty()) {
        return str;
    }
    std::string::size_type pos = str.find(search);
    if (pos == std::string::npos) {
        return str;
    }
    std::string result;
    // Exact for a single occurrence, the usual case.
    result.reserve(str.size() - search.size() + replacement.size());
    std::string::size_type start = 0;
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

std::string trim(const std::string& str, const std::string& chars) {
    const std::string::size_type first = str.find_first_not_of(chars);
    if (first == std::string::npos) {
        return std::string();
    }
    const std::string::size_type last = str.find_last_not_of(chars);
    return str.substr(first, last - first + 1);
}

namespace {

std::string formatList(const char* format, va_list args) {
    // The first attempt usually fits; otherwise the formatter has told the exact length.
    std::string result(256, '\0');
    for (;;) {
        va_list attempt;
        va_copy(attempt, args);
        const int len = std::vsnprintf(&result[0], result.size(), format, attempt);
        va_end(attempt);
        if (len < 0) {
            // An invalid format or an unencodable wide character: no size would ever fit.
            throw std::runtime_error("Failed to format string: invalid format");
        }
        const auto needed = static_cast<std::string::size_type>(len);
        if (needed < result.size()) {
            result.resize(needed);
            return result;
        }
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
    char buffer[2 + 2 * sizeof(void*)];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof(buffer),
                                                 reinterpret_cast<std::uintptr_t>(pointer), 16);
    data += "0x";
    data.append(buffer, r.ptr);
}

}  // namespace tstrings
