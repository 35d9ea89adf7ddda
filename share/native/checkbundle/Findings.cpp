// The findings' bounds and the quoting of what they name.
#include "Findings.h"

#include <algorithm>
#include <utility>

namespace checkbundle {

std::string shown(std::string_view text) {
    size_t limit = 120;
    if (text.size() <= limit) {
        return std::string(text);
    }
    // text[limit] is the first byte cut off; while it continues a character, the cut moves back
    // towards that character's start: a three-byte character at 119 is left out whole. The floor
    // of 100 bounds the loss in text that is not UTF-8.
    while (limit > 100 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) {
        --limit;
    }
    return std::string(text.substr(0, limit)) + "...";
}

std::string inQuotes(std::string_view text) { return "\"" + shown(text) + "\""; }

size_t Report::count(Finding::Kind kind) const {
    return static_cast<size_t>(std::count_if(findings.begin(), findings.end(),
                                             [kind](const Finding& f) { return f.kind == kind; })) +
           (kind == Finding::Error ? omittedErrors : omittedWarnings);
}

void Findings::add(size_t line, Finding::Kind kind, std::string text, std::string about) {
    // The kind is the index, Error 0 and Warning 1, so each fills its own quota.
    if (kept[kind] < limit) {
        list.push_back({line, kind, std::move(text), about.empty() ? file : std::move(about)});
        ++kept[kind];
    } else {
        ++omitted[kind];
    }
}

}  // namespace checkbundle
