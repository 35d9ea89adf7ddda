// The byte-string algorithms of tstrings.
#include "tstrings.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tstrings::CASE_SENSITIVE;
using tstrings::IGNORE_CASE;

// Checks the string helpers of tstrings on bytes, not characters: comparison, splitting,
// replacing, trimming, escaping, joining and printf-style formatting. Tables hold the inputs with
// their expected results, and a SCOPED_TRACE identifies the row that failed. The formatting tests
// at the end look at how the output buffer grows and at the two kinds of exception. No state
// passes from one test to the next, but the formatter failure depends on the locale of the
// process.
TEST(TStrings, toLowerChangesAsciiLettersOnly) {
    // '@', '[', '`' and '{' are the direct neighbours of the ASCII letter ranges, so a range check
    // that is off by one shows here. Bytes from 0x80 up must pass unchanged whatever the locale
    // says about them.
    EXPECT_EQ(tstrings::toLower("AbC-1 xYz_@[`{\x80\xC4\xFF"), "abc-1 xyz_@[`{\x80\xC4\xFF");
    EXPECT_EQ(tstrings::toLower(""), "");
}

TEST(TStrings, compareTable) {
    enum Op { EQUALS, STARTS_WITH, ENDS_WITH };
    struct Row {
        Op op;
        std::string str;
        std::string other;
        tstrings::CompareType ct;
        bool expected;
    };
    // IGNORE_CASE folds ASCII only: 0xC4 and 0xE4 differ by 0x20, just as 'A' and 'a' do, yet stay
    // unequal. An empty prefix or suffix matches, and one longer than the string does not.
    const std::vector<Row> rows = {
        {EQUALS, "ABC", "abc", CASE_SENSITIVE, false},
        {EQUALS, "ABC", "abc", IGNORE_CASE, true},
        {EQUALS, "", "", CASE_SENSITIVE, true},
        {EQUALS, "", "", IGNORE_CASE, true},
        {EQUALS, "abc", "abcd", IGNORE_CASE, false},
        {EQUALS, "\xC4", "\xE4", IGNORE_CASE, false},
        {STARTS_WITH, "abc", "", CASE_SENSITIVE, true},
        {STARTS_WITH, "abc", "ab", CASE_SENSITIVE, true},
        {STARTS_WITH, "abc", "AB", CASE_SENSITIVE, false},
        {STARTS_WITH, "abc", "AB", IGNORE_CASE, true},
        {STARTS_WITH, "ab", "abc", CASE_SENSITIVE, false},
        {STARTS_WITH, "-psn_0_123", "-psn_", CASE_SENSITIVE, true},
        {ENDS_WITH, "abc", "bc", CASE_SENSITIVE, true},
        {ENDS_WITH, "bc", "abc", CASE_SENSITIVE, false},
        {ENDS_WITH, "abc", "", CASE_SENSITIVE, true},
        {ENDS_WITH, "abc", "BC", CASE_SENSITIVE, false},
        {ENDS_WITH, "abc", "BC", IGNORE_CASE, true},
        {ENDS_WITH, "x/y/.", "/.", CASE_SENSITIVE, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("op " + std::to_string(row.op) + " of \"" + row.str + "\" and \"" + row.other +
                     "\", type " + std::to_string(row.ct));
        bool actual = false;
        switch (row.op) {
            case EQUALS:
                actual = tstrings::equals(row.str, row.other, row.ct);
                break;
            case STARTS_WITH:
                actual = tstrings::startsWith(row.str, row.other, row.ct);
                break;
            case ENDS_WITH:
                actual = tstrings::endsWith(row.str, row.other, row.ct);
                break;
        }
        EXPECT_EQ(actual, row.expected);
    }
}

TEST(TStrings, splitTable) {
    struct Row {
        std::string str;
        std::string delimiter;
        tstrings::SplitType st;
        std::vector<std::string> expected;
    };
    // With SPLIT_ALL, n delimiters give n + 1 pieces, empty ones included, so ":" gives two. An
    // empty input is the exception and gives none, as does an empty delimiter. Matching runs from
    // the left: in "a---b" the first two dashes are the delimiter and the third belongs to "-b".
    const std::vector<Row> rows = {
        {"a::b", ":", tstrings::SPLIT_ALL, {"a", "", "b"}},
        {":a:", ":", tstrings::SPLIT_ALL, {"", "a", ""}},
        {":", ":", tstrings::SPLIT_ALL, {"", ""}},
        {"abc", ":", tstrings::SPLIT_ALL, {"abc"}},
        {"", ":", tstrings::SPLIT_ALL, {}},
        {"abc", "", tstrings::SPLIT_ALL, {}},
        {"a--b--c", "--", tstrings::SPLIT_ALL, {"a", "b", "c"}},
        {"a---b", "--", tstrings::SPLIT_ALL, {"a", "-b"}},
        {"a::b:", ":", tstrings::SPLIT_SKIP_EMPTY, {"a", "b"}},
        {":::", ":", tstrings::SPLIT_SKIP_EMPTY, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("split \"" + row.str + "\" at \"" + row.delimiter + "\", type " +
                     std::to_string(row.st));
        // A new vector for each row, because split() appends and does not clear.
        std::vector<std::string> out;
        tstrings::split(out, row.str, row.delimiter, row.st);
        EXPECT_EQ(out, row.expected);
    }
}

TEST(TStrings, splitAppendsAfterExistingEntries) {
    std::vector<std::string> out = {"keep"};
    // Leaves out the split type and so also covers the default argument.
    tstrings::split(out, "a:b", ":");
    EXPECT_EQ(out, (std::vector<std::string>{"keep", "a", "b"}));
}

TEST(TStrings, replaceTable) {
    struct Row {
        std::string str;
        std::string search;
        std::string replacement;
        std::string expected;
    };
    // The search goes on behind the inserted text, so replacing "a" by "aa" ends, with "aaaa" for
    // "aa". Matches do not overlap: "aaa" holds one "aa" and becomes "ba". An empty search string
    // leaves the input as it is.
    const std::vector<Row> rows = {
        {"aaa", "a", "b", "bbb"},
        {"aa", "a", "aa", "aaaa"},
        {"abab", "ab", "", ""},
        {"abc", "", "x", "abc"},
        {"", "a", "b", ""},
        {"aaa", "aa", "b", "ba"},
        {"$APPDIR/lib:$APPDIR", "$APPDIR", "/app", "/app/lib:/app"},
        {"xyz", "q", "r", "xyz"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("replace \"" + row.search + "\" by \"" + row.replacement + "\" in \"" +
                     row.str + "\"");
        EXPECT_EQ(tstrings::replace(row.str, row.search, row.replacement), row.expected);
    }
}

TEST(TStrings, trimTable) {
    struct Row {
        std::string str;
        std::string chars;
        std::string expected;
    };
    // The second column is a set of characters, not a substring: "yx" strips "xy" from both ends
    // of "xyaxy". Characters inside the text stay, and an empty set trims nothing.
    const std::vector<Row> rows = {
        {"  a b  ", " ", "a b"}, {"xxx", "x", ""}, {"abc", "", "abc"},
        {"", " ", ""},           {"", "", ""},     {" \t\na\t ", " \t\n", "a"},
        {"xyaxy", "yx", "a"},    {"a", " ", "a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("trim \"" + row.chars + "\" from \"" + row.str + "\"");
        EXPECT_EQ(tstrings::trim(row.str, row.chars), row.expected);
    }
}

// What reaches a terminal: no byte it would act on, valid UTF-8 left alone.
TEST(TStrings, escapeControlsTable) {
    struct Row {
        // Labels the row in the trace, since the text itself can hold raw control bytes.
        const char* what;
        std::string text;
        std::string expected;
    };
    // Tab and carriage return get short names; a newline becomes "\x0a". The explicit length 11
    // keeps the NUL inside the string. U+0080 to U+009F are C2 80 to C2 9F in UTF-8, so valid
    // encoding alone does not spare a sequence. Malformed input is escaped byte by byte: in E2 C2
    // 9B, E2 must not swallow the pair after it. The literal with 0x9B is split because a
    // following 'b' would extend the hex escape. Backslashes are not escaped, so the result cannot
    // be decoded unambiguously.
    const std::vector<Row> rows = {
        {"plain text and a backslash", "a b\\c=d", "a b\\c=d"},
        {"C0 controls and DEL", std::string("\t\r\n\x1b[31m\a\0\x7f", 11),
         "\\t\\r\\x0a\\x1b[31m\\x07\\x00\\x7f"},
        {"the first and last C1 control", "\xC2\x80-\xC2\x9F", "\\xc2\\x80-\\xc2\\x9f"},
        {"U+00A0 and U+00E9 are text", "\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},
        {"three and four bytes", "\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a sequence cut short", "\xE2\x82", "\\xe2\\x82"},
        {"a lone continuation byte",
         "a\x9B"
         "b",
         "a\\x9bb"},
        {"an overlong form", "\xC0\xAF", "\\xc0\\xaf"},
        {"an overlong three-byte form", "\xE0\x80\xAF", "\\xe0\\x80\\xaf"},
        {"a surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"a lead byte before a C1 pair", "\xE2\xC2\x9B", "\\xe2\\xc2\\x9b"},
        {"empty", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(tstrings::escapeControls(row.text), row.expected);
    }
}

TEST(TStrings, joinTable) {
    struct Row {
        std::vector<std::string> items;
        std::string delimiter;
        std::string expected;
    };
    // The delimiter stands between items even when they are empty: two empty strings give ":",
    // while a single item gets none.
    const std::vector<Row> rows = {
        {{}, ",", ""},        {{"a"}, ",", "a"},      {{"a", "", "b"}, ",", "a,,b"},
        {{"", ""}, ":", ":"}, {{"a", "b"}, "", "ab"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("join with \"" + row.delimiter + "\", expecting \"" + row.expected + "\"");
        EXPECT_EQ(tstrings::join(row.items.begin(), row.items.end(), row.delimiter), row.expected);
    }
}

TEST(TStrings, unsafeFormatFitsEveryLength) {
    // Lengths around the first attempt's 256-byte buffer, and well beyond it.
    for (const std::size_t length : {0u, 1u, 255u, 256u, 257u, 511u, 512u, 5000u}) {
        SCOPED_TRACE("length " + std::to_string(length));
        const std::string text(length, 'x');
        EXPECT_EQ(tstrings::unsafe_format("%s", text.c_str()), text);
    }
}

TEST(TStrings, unsafeFormatTakesArgumentsAfreshOnRegrowth) {
    // 300 characters overflow the first buffer, so the arguments are read twice. A va_list already
    // used up would spoil the second pass, and the values of several types behind the long string
    // would show it.
    const std::string longText(300, 'y');
    const std::string expected = "7:" + longText + ":-1:abc:2.5";
    const std::string actual =
        tstrings::unsafe_format("%d:%s:%ld:%s:%.1f", 7, longText.c_str(), -1L, "abc", 2.5);
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(actual.size(), expected.size());
}

TEST(TStrings, unsafeFormatRejectsNullFormat) {
    try {
        tstrings::unsafe_format(nullptr);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Destination buffer can't be NULL");
    }
}

TEST(TStrings, unsafeFormatReportsFormatterFailure) {
    // The "C" locale cannot encode U+0100, so the formatter fails instead of giving a length.
    const wchar_t wide[] = {0x100, 0};
    // This failure is a runtime_error, whereas the null format gives an invalid_argument, which is
    // a logic_error; neither handler would catch the other.
    try {
        tstrings::unsafe_format("%ls", wide);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to format string: invalid format");
    }
}

}  // namespace
