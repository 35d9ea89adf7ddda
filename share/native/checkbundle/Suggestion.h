// Near names for a finding's "did you mean": the edit distance between two names and the known
// name nearest to a mistyped one.
#ifndef SHARE_NATIVE_CHECKBUNDLE_SUGGESTION_H_
#define SHARE_NATIVE_CHECKBUNDLE_SUGGESTION_H_

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace checkbundle {

// The fewest single-byte insertions, deletions, substitutions and swaps of neighbours that turn
// `a` into `b`: editDistance("app.mainclas", "app.mainclass") == 1.
size_t editDistance(std::string_view a, std::string_view b);

// "; did you mean 'app.mainclass'?" for the nearest known name within two edits, else "".
template <class IdT, size_t N>
std::string suggestion(std::string_view name, const IdT (&known)[N]) {
    size_t best = 3;
    const char* bestName = nullptr;
    for (const IdT& id : known) {
        const std::string_view candidate = id.str();
        const size_t longer = std::max(candidate.size(), name.size());
        const size_t shorter = std::min(candidate.size(), name.size());
        if (longer - shorter >= best) {
            continue;
        }
        const size_t distance = editDistance(name, candidate);
        if (distance < best) {
            best = distance;
            bestName = id.str();
        }
    }
    return bestName != nullptr ? std::string("; did you mean '") + bestName + "'?" : std::string();
}

// The nearest of names offered one at a time, so that none need be kept: within two edits, or
// else one of the same last part after `separator` ("hello.Main" for "Main").
class NearestName {
  public:
    NearestName(std::string_view name, char separator) : name(name), separator(separator) {}

    void offer(std::string_view candidate);

    // "; did you mean 'hello.Main'?" or "".
    std::string said() const;

  private:
    std::string_view lastPart(std::string_view text) const;

    std::string name;
    char separator;
    size_t best = 3;
    std::string bestName;
    std::string samePart;
};

}  // namespace checkbundle

#endif  // SHARE_NATIVE_CHECKBUNDLE_SUGGESTION_H_
