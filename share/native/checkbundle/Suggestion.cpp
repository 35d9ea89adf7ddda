// The edit distance, one row of its table at a time.
#include "Suggestion.h"

#include <vector>

namespace checkbundle {

// Finds the known name nearest to a mistyped one. Each candidate given to offer is measured
// against the held name by editDistance; the closest is kept, along with the first that shares its
// last part, and said words the result, preferring the closest. Ties go to the candidate offered
// first, so the order of offers matters.
size_t editDistance(std::string_view a, std::string_view b) {
    // Rows i-2, i-1 and i of the table of distances between prefixes.
    std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) {
        previous[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + cost});
            // For "form" and "from" at i = 3, j = 3 the swap gives before[1] + 1 = 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
        }
        // The newest row ends up in previous, which is why the result is read from there.
        before.swap(previous);
        previous.swap(row);
    }
    return previous[b.size()];
}

std::string_view NearestName::lastPart(std::string_view text) const {
    const size_t at = text.rfind(separator);
    return at == std::string_view::npos ? text : text.substr(at + 1);
}

void NearestName::offer(std::string_view candidate) {
    if (candidate == name) {
        return;
    }
    const size_t longer = std::max(candidate.size(), name.size());
    const size_t shorter = std::min(candidate.size(), name.size());
    // The distance is at least the difference in length, so a candidate that cannot win skips the
    // table.
    if (longer - shorter < best) {
        const size_t distance = editDistance(name, candidate);
        if (distance < best) {
            best = distance;
            bestName = std::string(candidate);
        }
    }
    if (samePart.empty() && lastPart(candidate) == lastPart(name)) {
        samePart = std::string(candidate);
    }
}

std::string NearestName::said() const {
    const std::string& chosen = bestName.empty() ? samePart : bestName;
    return chosen.empty() ? std::string() : "; did you mean '" + chosen + "'?";
}

}  // namespace checkbundle
