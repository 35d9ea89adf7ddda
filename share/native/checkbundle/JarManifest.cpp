// The manifest's lines taken as the JVM's reader takes them, a buffer of 512 bytes at a time.
#include "JarManifest.h"

#include <cctype>

namespace checkbundle {

namespace {

char lower(char ch) { return static_cast<char>(std::tolower(static_cast<unsigned char>(ch))); }

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

class LineReader {
  public:
    enum End { Line, TooLong, EndOfBytes };

    explicit LineReader(std::string_view bytes, std::string& dropped)
        : bytes(bytes), dropped(dropped) {}

    // The next line without its line end. A line end must come within the buffer, and a CR's LF
    // only counts with it when it fits there too: else it makes an empty line of its own.
    End next(std::string_view& text) {
        const size_t start = pos;
        size_t taken = 0;
        while (pos < bytes.size() && taken < JarManifest::kLineBuffer) {
            const char ch = bytes[pos++];
            ++taken;
            if (ch == '\n' || ch == '\r') {
                text = bytes.substr(start, taken - 1);
                if (ch == '\r' && pos < bytes.size() && taken < JarManifest::kLineBuffer &&
                    bytes[pos] == '\n') {
                    ++pos;
                }
                ++number;
                return Line;
            }
        }
        if (taken == JarManifest::kLineBuffer) {
            ++number;
            return TooLong;
        }
        if (start < bytes.size()) {
            dropped = std::string(bytes.substr(start));
        }
        return EndOfBytes;
    }

    // A line that starts with a space continues the one before.
    bool continues() const { return pos < bytes.size() && bytes[pos] == ' '; }

    size_t line() const { return number; }

  private:
    std::string_view bytes;
    std::string& dropped;
    size_t pos = 0;
    size_t number = 0;
};

std::string at(const LineReader& in, const std::string& what) {
    return "line " + std::to_string(in.line()) + ": " + what;
}

// Attributes up to an empty line or the end of the bytes, put in `into` when it is not null. An
// attribute whose continuation is the dropped last line is lost with it, as the JVM loses it.
bool readAttributes(LineReader& in, std::vector<std::pair<std::string, std::string>>* into,
                    std::string& error) {
    std::string name;
    std::string value;
    bool named = false;
    std::string_view text;
    for (;;) {
        const LineReader::End end = in.next(text);
        if (end == LineReader::EndOfBytes) {
            return true;
        }
        if (end == LineReader::TooLong) {
            error = at(in, "line too long (at most " +
                               std::to_string(JarManifest::kLineBuffer - 1) + " bytes)");
            return false;
        }
        if (text.empty()) {
            return true;
        }
        if (text[0] == ' ') {
            if (!named) {
                error = at(in, "misplaced continuation line");
                return false;
            }
            value.append(text.substr(1));
        } else {
            const size_t colon = text.find(':');
            if (colon == std::string_view::npos || colon + 1 >= text.size() ||
                text[colon + 1] != ' ') {
                error = at(in, "invalid header field (no \": \" after a name)");
                return false;
            }
            name = std::string(text.substr(0, colon));
            value = std::string(text.substr(colon + 2));
            named = true;
        }
        if (in.continues()) {
            continue;
        }
        if (!isAttributeName(name)) {
            error = at(in, "invalid header field name");
            return false;
        }
        if (into == nullptr) {
            continue;
        }
        bool replaced = false;
        for (auto& attribute : *into) {
            if (sameName(attribute.first, name)) {
                attribute.second = value;
                replaced = true;
            }
        }
        if (!replaced) {
            into->emplace_back(name, value);
        }
    }
}

}  // namespace

bool isAttributeName(std::string_view name) {
    if (name.empty() || name.size() > 70) {
        return false;
    }
    for (const char ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_') {
            return false;
        }
    }
    return true;
}

bool JarManifest::read(std::string_view bytes, std::string& error) {
    main.clear();
    droppedLine.clear();
    LineReader in(bytes, droppedLine);
    if (!readAttributes(in, &main, error)) {
        return false;
    }
    // The sections of single entries, each "Name: " (which may continue) and its attributes;
    // read for their faults only, which make the JVM refuse the whole file.
    bool skipEmpty = true;
    bool inName = false;
    std::string_view text;
    for (;;) {
        const LineReader::End end = in.next(text);
        if (end == LineReader::EndOfBytes) {
            return true;
        }
        if (end == LineReader::TooLong) {
            error = at(in, "line too long (at most " + std::to_string(kLineBuffer - 1) + " bytes)");
            return false;
        }
        if (text.empty() && skipEmpty) {
            continue;
        }
        skipEmpty = false;
        if (!inName && !(text.size() >= 6 && sameName(text.substr(0, 4), "name") &&
                         text[4] == ':' && text[5] == ' ')) {
            error = at(in,
                       "invalid manifest format (a section after the first starts with "
                       "\"Name: \")");
            return false;
        }
        inName = in.continues();
        if (inName) {
            continue;
        }
        if (!readAttributes(in, nullptr, error)) {
            return false;
        }
        skipEmpty = true;
    }
}

const std::string* JarManifest::find(std::string_view name) const {
    for (const auto& attribute : main) {
        if (sameName(attribute.first, name)) {
            return &attribute.second;
        }
    }
    return nullptr;
}

std::vector<std::string> classPathEntries(std::string_view value) {
    std::vector<std::string> entries;
    const char* const separators = " \t\n\r\f";
    for (size_t start = value.find_first_not_of(separators); start != std::string_view::npos;) {
        const size_t end = value.find_first_of(separators, start);
        entries.emplace_back(value.substr(start, end - start));
        start = end == std::string_view::npos ? end : value.find_first_not_of(separators, end);
    }
    return entries;
}

}  // namespace checkbundle
