// A JAR's META-INF/MANIFEST.MF read as the JVM reads it: its main attributes, the entries of a
// Class-Path, and why the JVM would refuse the file.
#ifndef SHARE_NATIVE_CHECKBUNDLE_JARMANIFEST_H_
#define SHARE_NATIVE_CHECKBUNDLE_JARMANIFEST_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace checkbundle {

class JarManifest {
  public:
    // The JVM reads a line into 512 bytes, its line end included.
    static constexpr size_t kLineBuffer = 512;

    // Reads `bytes`, or returns false with the reason, which names the line: "line 3: line too
    // long". Lines end in LF, CR or CR LF; a line starting with a space continues the one before;
    // an empty line ends a section, and each section after the first starts with "Name: ". A last
    // line without a line end is dropped, as the JVM drops it: its text is kept in `droppedLine`.
    bool read(std::string_view bytes, std::string& error);

    // The value of a main attribute, whose names match in any letter case; null when absent.
    // Of a name given twice, the last value counts.
    const std::string* find(std::string_view name) const;

    // The main attributes in the order first given, with their values unwrapped.
    std::vector<std::pair<std::string, std::string>> main;
    std::string droppedLine;
};

// The entries of a Class-Path value, which blanks, tabs, line ends and form feeds separate.
std::vector<std::string> classPathEntries(std::string_view value);

// Whether a name is one the JVM takes for an attribute: 1 to 70 letters, digits, '-' or '_'.
bool isAttributeName(std::string_view name);

}  // namespace checkbundle

#endif  // SHARE_NATIVE_CHECKBUNDLE_JARMANIFEST_H_
