// libFuzzer target that checks the path and string utilities against each other.
// Input: up to three text fields separated by '\n', e.g. "x/y.tar.gz\n:\n--".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FileUtils.h"
#include "tstrings.h"

namespace {

// Feeds each fuzz input through the path and string utilities and holds their results to
// properties that must be true of any text. The entry point cuts the bytes into fields and passes
// them to the check functions, which compare a utility with another one or with the small, plain
// helpers defined first. These helpers use only std::string and the separator test, so they act as
// the independent answer. No state outlives a run, and the first broken property prints itself and
// aborts, which libFuzzer reports as a crash.
void require(bool condition, const char* property, const std::string& input) {
    if (!condition) {
        // Printing stops at the first NUL byte of the input, so the text shown can be shorter than
        // the one that failed.
        std::fprintf(stderr, "property violated: %s\ninput: \"%s\"\n", property, input.c_str());
        std::abort();
    }
}

bool hasSeparator(const std::string& s) {
    for (char ch : s) {
        if (FileUtils::isDirSeparator(ch)) {
            return true;
        }
    }
    return false;
}

// True for an empty string too, which the trailing slash check needs when nothing was dropped.
bool onlySeparators(const std::string& s) {
    for (char ch : s) {
        if (!FileUtils::isDirSeparator(ch)) {
            return false;
        }
    }
    return true;
}

bool endsWithSeparator(const std::string& s) {
    // The emptiness test must come first: back() on an empty string is undefined.
    return !s.empty() && FileUtils::isDirSeparator(s.back());
}

bool hasRepeatedSeparators(const std::string& s) {
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (FileUtils::isDirSeparator(s[i - 1]) && FileUtils::isDirSeparator(s[i])) {
            return true;
        }
    }
    return false;
}

bool isPrefix(const std::string& prefix, const std::string& s) {
    // compare() clamps the length to what s holds, so a prefix longer than s compares unequal and
    // needs no size test.
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool isSuffix(const std::string& suffix, const std::string& s) {
    // Without the size test the subtraction would wrap and compare() would throw out_of_range.
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Counts matches from left to right without overlap: "aa" occurs once in "aaa". `what` must not be
// empty, as the search would then find the same position forever.
std::size_t countOccurrences(const std::string& s, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t pos = s.find(what); pos != std::string::npos;
         pos = s.find(what, pos + what.size())) {
        ++count;
    }
    return count;
}

void checkPathParts(const std::string& p) {
    const std::string dir = FileUtils::dirname(p);
    const std::string base = FileUtils::basename(p);

    require(!endsWithSeparator(dir), "dirname never ends with a separator", p);
    require(isPrefix(dir, p), "dirname is a prefix of the path", p);
    require(!hasSeparator(base), "basename holds no separator", p);
    require(isSuffix(base, p), "basename is a suffix of the path", p);
    // Together with the two checks before it, this pins the basename down to all that follows the
    // last separator.
    require(base.empty() == (p.empty() || endsWithSeparator(p)),
            "basename is empty exactly for an empty path or a trailing separator", p);

    const bool dotDir = tstrings::endsWith(p, "/.") || tstrings::endsWith(p, "\\.");
    // Only paths that can be rebuilt exactly go through the round trip. "a//b" cannot: its dirname
    // may not end with a separator, so joining gives the shorter "a/b".
    if (!dotDir && !p.empty() && !endsWithSeparator(p) && !hasRepeatedSeparators(p)) {
        // Index of the separator before the basename: for "x/y.tar.gz" it is 10 - 8 - 1 = 1.
        // Without a separator the value wraps around, so the sizes are compared before it is used.
        const std::size_t sep = p.size() - base.size() - 1;
        if (base.size() == p.size()) {
            require(dir.empty(), "a path without separator has no dirname", p);
        } else if (sep == 0) {
            require(dir.empty(), "a path below the root has an empty dirname", p);
        } else {
            std::string expected = p;
            // combinePath always puts '/' between the parts, so a backslash at this place comes
            // back as '/'; earlier backslashes stay.
            expected[sep] = '/';
            require(FileUtils::combinePath(dir, base) == expected,
                    "combinePath(dirname, basename) gives the path back", p);
        }
    }

    const std::string ext = FileUtils::suffix(p);
    require(ext.empty() || ext[0] == '.', "a suffix starts with a dot", p);
    // A dot in a folder name must not count: for "a.b/c" the suffix has to be empty.
    require(isSuffix(ext, base), "the suffix is part of the basename", p);
    require(ext != "..", "\"..\" is never a suffix", p);
    require(FileUtils::replaceSuffix(p, ext) == p, "replacing a suffix by itself changes nothing",
            p);
    const std::string cfg = FileUtils::replaceSuffix(p, ".cfg");
    // With an empty suffix ".cfg" is simply appended. The subtraction cannot wrap, since the
    // suffix was shown to be the end of the basename, and that the end of the path.
    require(cfg == p.substr(0, p.size() - ext.size()) + ".cfg",
            "replaceSuffix swaps exactly the suffix", p);

    const std::string trimmed = FileUtils::removeTrailingSlash(p);
    require(!endsWithSeparator(trimmed), "removeTrailingSlash leaves no trailing separator", p);
    // The prefix test guards substr(), which throws when its start lies past the end. A path made
    // only of separators has to become empty.
    require(isPrefix(trimmed, p) && onlySeparators(p.substr(trimmed.size())),
            "removeTrailingSlash drops separators only", p);
    require(FileUtils::removeTrailingSlash(trimmed) == trimmed, "removeTrailingSlash is idempotent",
            p);

    const std::string normal = FileUtils::normalizePath(p);
    require(normal.size() == p.size() && normal.find('\\') == std::string::npos,
            "normalizePath only swaps backslashes", p);
    require(FileUtils::normalizePath(normal) == normal, "normalizePath is idempotent", p);
    // Splitting and normalizing must give the same folder in either order, so both kinds of
    // separator have to split alike.
    require(FileUtils::dirname(normal) == FileUtils::normalizePath(dir),
            "dirname agrees on normalized paths", p);
    require(FileUtils::stripExeSuffix(p) == p, "stripExeSuffix keeps the path", p);
}

void checkCombine(const std::string& a, const std::string& b) {
    const std::string joined = FileUtils::combinePath(a, b);
    if (a.empty()) {
        require(joined == b, "combinePath with an empty parent gives the child", a + "|" + b);
    } else if (b.empty()) {
        require(joined == a, "combinePath with an empty child gives the parent", a + "|" + b);
    } else {
        // Any run of separators ending the parent becomes one '/', and a parent of "/" stays the
        // root.
        const std::string head = FileUtils::removeTrailingSlash(a) + "/";
        // The child loses one leading separator at most: "x/" and "//y" give "x//y".
        const std::string tail = FileUtils::isDirSeparator(b[0]) ? b.substr(1) : b;
        require(joined == head + tail, "combinePath joins with one '/'", a + "|" + b);
        if (!b.empty() && !endsWithSeparator(b)) {
            require(FileUtils::basename(joined) == FileUtils::basename(b),
                    "combinePath keeps the child's basename", a + "|" + b);
        }
    }
}

// The system's own join keeps both parts whole, backslashes included.
void checkPosixCombine(const std::string& a, const std::string& b) {
    const std::string joined = FileUtils::posixCombinePath(a, b);
    // "x" and "y" may gain one byte, "x/" and "y" none. If the two parts overlapped in the result,
    // the unsigned difference would wrap and fail as well.
    require(isPrefix(a, joined) && isSuffix(b, joined) &&
                joined.size() - a.size() - b.size() == (a.empty() || a.back() == '/' ? 0 : 1),
            "posixCombinePath keeps both parts and adds at most a '/' between them", a + "|" + b);
    if (!a.empty() && b.find('/') == std::string::npos) {
        require(FileUtils::posixBasename(joined) == b,
                "posixCombinePath gives a child without '/' as the basename", a + "|" + b);
    }
}

// `d` serves in turn as delimiter, search text, trim set, prefix and suffix; `r` is only the
// replacement.
void checkStrings(const std::string& a, const std::string& d, const std::string& r) {
    const std::string input = a + "|" + d + "|" + r;

    std::vector<std::string> all;
    tstrings::split(all, a, d, tstrings::SPLIT_ALL);
    if (a.empty() || d.empty()) {
        require(all.empty(), "an empty string or delimiter yields no tokens", input);
    } else {
        // Empty tokens count: "x::y" split at ":" has two delimiters and gives "x", "" and "y".
        require(all.size() == countOccurrences(a, d) + 1, "n delimiters yield n + 1 tokens", input);
        require(tstrings::join(all.begin(), all.end(), d) == a, "join undoes split", input);
        for (const std::string& token : all) {
            require(token.find(d) == std::string::npos, "no token holds the delimiter", input);
        }
    }
    // The sentinel shows that split appends to the vector and keeps what it already held.
    std::vector<std::string> nonEmpty = {"sentinel"};
    tstrings::split(nonEmpty, a, d, tstrings::SPLIT_SKIP_EMPTY);
    std::vector<std::string> expected = {"sentinel"};
    for (const std::string& token : all) {
        if (!token.empty()) {
            expected.push_back(token);
        }
    }
    require(nonEmpty == expected, "SPLIT_SKIP_EMPTY is SPLIT_ALL without empty tokens", input);

    require(tstrings::replace(a, "", r) == a, "an empty search changes nothing", input);
    require(tstrings::replace(a, d, d) == a, "replacing by the same text changes nothing", input);
    if (!d.empty()) {
        // Both sides must take matches from left to right: "aaa" with "aa" replaced by "b" gives
        // "ba".
        require(tstrings::replace(a, d, r) == tstrings::join(all.begin(), all.end(), r),
                "replace equals split then join", input);
    }

    const std::string t = tstrings::trim(a, d);
    require(tstrings::trim(t, d) == t, "trim is idempotent", input);
    require(a.find(t) != std::string::npos, "trim returns a part of the string", input);
    // `d` is a set of single bytes here, not a sequence. Set bytes inside the text may stay:
    // "-a-b-" trimmed of "-" gives "a-b".
    require(t.empty() ||
                (d.find(t.front()) == std::string::npos && d.find(t.back()) == std::string::npos),
            "trim leaves no set byte at either end", input);
    require(!d.empty() || t == a, "an empty set trims nothing", input);

    const std::string lower = tstrings::toLower(a);
    require(lower.size() == a.size() && tstrings::toLower(lower) == lower,
            "toLower keeps the length and is idempotent", input);
    // The expected answer comes from toLower, so the two functions must fold the same bytes.
    require(tstrings::equals(a, d, tstrings::IGNORE_CASE) == (lower == tstrings::toLower(d)),
            "IGNORE_CASE compares lower-cased texts", input);
    require(tstrings::equals(a, lower, tstrings::IGNORE_CASE), "a text equals its lower case",
            input);
    require(tstrings::startsWith(a + d, a) && tstrings::endsWith(a + d, d),
            "a concatenation starts and ends with its parts", input);
    // The helpers take the prefix or suffix first, the utilities take the text first.
    require(tstrings::startsWith(a, d) == isPrefix(d, a), "startsWith tests the prefix", input);
    require(tstrings::endsWith(a, d) == isSuffix(d, a), "endsWith tests the suffix", input);

    const std::string formatted = tstrings::unsafe_format("%s|%zu", a.c_str(), d.size());
    // "%s" ends at the first NUL, so the expected text is built from c_str() too and not from the
    // whole of `a`.
    require(formatted == std::string(a.c_str()) + "|" + std::to_string(d.size()),
            "unsafe_format returns the whole text", input);
}

// What is printed of a bundle's bytes: nothing a terminal acts on, and nothing more to escape.
void checkEscape(const std::string& text) {
    const std::string out = tstrings::escapeControls(text);
    bool plain = true;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // A plain char may be signed; bytes from 0x80 up would then be negative and fail the range
        // test.
        const unsigned char ch = static_cast<unsigned char>(out[i]);
        require(ch >= 0x20 && ch != 0x7f, "no C0 control or DEL is left", text);
        // UTF-8 writes the C1 controls U+0080 to U+009F as 0xC2 and a byte up to 0x9F: C2 85 is
        // refused, C2 A0 passes.
        require(
            !(ch == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) <= 0x9F),
            "no C1 control is left", text);
    }
    for (const char byte : text) {
        const unsigned char ch = static_cast<unsigned char>(byte);
        plain = plain && ch >= 0x20 && ch < 0x7f;
    }
    require(!plain || out == text, "printable ASCII stays as it is", text);
    // What an escape is written with must itself pass unescaped, or a second pass would change the
    // text again.
    require(tstrings::escapeControls(out) == out, "the escaped text needs no more escapes", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::vector<std::string> fields;
    // Built from pointer and size, so NUL bytes in the input reach the checks.
    tstrings::split(fields, std::string(reinterpret_cast<const char*>(data), size), "\n");
    // Missing fields become empty strings and those after the third are dropped, so the indexes
    // below are always valid.
    fields.resize(3);

    checkPathParts(fields[0]);
    checkPathParts(fields[1]);
    checkCombine(fields[0], fields[1]);
    checkPosixCombine(fields[0], fields[1]);
    checkStrings(fields[0], fields[1], fields[2]);
    // Takes the raw input, so the newlines and everything past the third field are escaped as
    // well.
    checkEscape(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
