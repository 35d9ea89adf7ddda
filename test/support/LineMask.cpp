// Masking of source line numbers in captured output.
#include "LineMask.h"

namespace testing_support {

// Copies the text in one pass, looking back four bytes at each ':' or '(' and jumping over the
// digits that follow a match.
std::string maskLineNumbers(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        const bool afterFileName =
            (text[i] == ':' || text[i] == '(') && i >= 4 && text.compare(i - 4, 4, ".cpp") == 0;
        if (!afterFileName) {
            continue;
        }
        size_t end = i + 1;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            ++end;
        }
        // Without digits nothing is inserted. Stopping at end - 1 lets the loop's ++i land on the
        // first byte after them.
        if (end > i + 1) {
            out += 'N';
            i = end - 1;
        }
    }
    return out;
}

}  // namespace testing_support
