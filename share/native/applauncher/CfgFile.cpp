// The configuration file's reader, its queries and the macro expansion.
#include "CfgFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "ErrorHandling.h"
#include "FileUtils.h"
#include "tstrings.h"

namespace {

typedef std::map<CfgFile::SectionId, CfgFile::Properties> SectionMap;

// Lines outside any of the recognised sections belong here and are dropped.
constexpr CfgFile::SectionId UnknownSection("");

// The vocabulary with the lengths of the names, so that a line's name is matched by length
// and bytes without building a string; a name holding a NUL byte thus never matches.
template <class IdT>
struct Known {
    constexpr Known(IdT id) : id(id), length(std::char_traits<char>::length(id.str())) {}
    IdT id;
    size_t length;
};

constexpr Known<CfgFile::SectionId> knownSections[] = {
    SectionName::Application,       SectionName::JavaOptions,
    SectionName::AppCDSJavaOptions, SectionName::AppCDSGenerateCacheJavaOptions,
    SectionName::ArgOptions,
};

constexpr Known<CfgFile::PropertyId> knownProperties[] = {
    PropertyName::version,   PropertyName::mainjar,     PropertyName::mainmodule,
    PropertyName::mainclass, PropertyName::classpath,   PropertyName::modulepath,
    PropertyName::runtime,   PropertyName::splash,      PropertyName::memory,
    PropertyName::arguments, PropertyName::javaOptions,
};

constexpr size_t propertyCount = sizeof(knownProperties) / sizeof(knownProperties[0]);

// Index into `known`, or N when no name matches.
template <class IdT, size_t N>
size_t findKnown(const Known<IdT> (&known)[N], const char* name, size_t length) {
    size_t i = 0;
    // Most names share the "app." prefix, so the last byte tells them apart soonest.
    while (i < N &&
           !(known[i].length == length && known[i].id.str()[length - 1] == name[length - 1] &&
             std::memcmp(known[i].id.str(), name, length) == 0)) {
        ++i;
    }
    return i;
}

// Ends the current section: its properties replace what an earlier occurrence gathered, unless
// it gathered none.
class PurgeSection {
  public:
    PurgeSection(CfgFile::SectionId& section, CfgFile::Properties& pending, SectionMap& sections)
        : section(section), pending(pending), sections(sections) {}

    void operator()() {
        if (section == UnknownSection || pending.empty()) {
            return;
        }
        sections[section].swap(pending);
        section = UnknownSection;
        pending.clear();
    }

  private:
    CfgFile::SectionId& section;
    CfgFile::Properties& pending;
    SectionMap& sections;
};

class AddProperty {
  public:
    AddProperty(const CfgFile::SectionId& section, CfgFile::Properties& pending)
        : section(section), pending(pending) {}

    void operator()(const char* name, size_t nameLength, const char* value, size_t valueLength) {
        if (section == UnknownSection || nameLength == 0) {
            return;
        }
        // Properties tend to come in runs of the same name.
        if (nameLength != lastLength || std::memcmp(name, lastName, nameLength) != 0) {
            last = findKnown(knownProperties, name, nameLength);
            lastName = knownProperties[last < propertyCount ? last : 0].id.str();
            lastLength = last < propertyCount ? nameLength : 0;
        }
        if (last == propertyCount) {
            return;
        }
        // A section ends with the pending map emptied, which is when remembered lists go stale.
        if (pending.empty()) {
            std::fill(std::begin(lists), std::end(lists), nullptr);
        }
        if (lists[last] == nullptr) {
            lists[last] = &pending[knownProperties[last].id];
        }
        lists[last]->emplace_back(value, valueLength);
    }

  private:
    const CfgFile::SectionId& section;
    CfgFile::Properties& pending;
    // The name matched last and its index; a length of 0 matches no line.
    const char* lastName = "";
    size_t lastLength = 0;
    size_t last = propertyCount;
    // Saves a map lookup per line.
    std::vector<std::string>* lists[propertyCount] = {};
};

// Finds the "=" that splits a property line; one right after a backslash does not count.
const char* findSeparator(const char* line, size_t length) {
    const char* const end = line + length;
    const char* pos = static_cast<const char*>(std::memchr(line, '=', length));
    while (pos != nullptr && pos > line && pos[-1] == '\\') {
        pos = static_cast<const char*>(std::memchr(pos + 1, '=', end - pos - 1));
    }
    return pos;
}

// The last "]" in the line, or null.
const char* findLastBracket(const char* line, size_t length) {
    for (const char* pos = line + length; pos != line;) {
        if (*--pos == ']') {
            return pos;
        }
    }
    return nullptr;
}

// Tells at a glance whether a value may hold a macro name: most values hold none, and then need
// neither a search per macro nor a copy.
class MacroFilter {
  public:
    explicit MacroFilter(const CfgFile::Macros& macros) {
        for (const auto& macro : macros) {
            if (!macro.first.empty()) {
                const unsigned char first = static_cast<unsigned char>(macro.first[0]);
                distinctFirstBytes += firstBytes[first] ? 0 : 1;
                firstBytes[first] = true;
                onlyFirstByte = macro.first[0];
            }
        }
    }

    // False only when no macro name can start anywhere in the value.
    bool mayHoldName(const std::string& value) const {
        if (distinctFirstBytes <= 1) {
            return distinctFirstBytes == 1 &&
                   std::memchr(value.data(), onlyFirstByte, value.size()) != nullptr;
        }
        return std::any_of(value.begin(), value.end(),
                           [this](char ch) { return firstBytes[static_cast<unsigned char>(ch)]; });
    }

  private:
    bool firstBytes[256] = {};
    size_t distinctFirstBytes = 0;
    char onlyFirstByte = 0;
};

// One pass replaces every macro name in map order; macros whose text holds no name of a later
// macro thus expand in a single pass.
bool expandOnce(const std::string& value, const CfgFile::Macros& macros, std::string& out) {
    bool replaced = false;
    for (const auto& macro : macros) {
        const std::string& current = replaced ? out : value;
        if (macro.first.empty() || current.find(macro.first) == std::string::npos) {
            continue;
        }
        out = tstrings::replace(current, macro.first, macro.second);
        replaced = true;
    }
    return replaced && out != value;
}

// Passes stop once one changes nothing. Without a cycle among the macros that happens within as
// many changing passes as there are macros; a value still changing after that never settles, for
// instance when the bundle sits in a folder whose name holds "$APPDIR".
void expandValue(std::string& value, const CfgFile::Macros& macros, const MacroFilter& filter) {
    std::string current;
    if (!filter.mayHoldName(value) || !expandOnce(value, macros, current)) {
        return;
    }
    std::string next;
    // A pass over a value where no name can start would change nothing.
    for (size_t changingPasses = 1;
         filter.mayHoldName(current) && expandOnce(current, macros, next); ++changingPasses) {
        if (changingPasses == macros.size()) {
            throw makeException(tstrings::any() << "Failed to expand macros in \"" << value << "\"",
                                TW_SOURCE_CODE_POS);
        }
        current.swap(next);
    }
    value.swap(current);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

typedef std::unique_ptr<std::FILE, FileCloser> FileHandle;

#ifdef CFGFILE_READ_CHUNK
// Lets the fuzzer's small inputs cross chunk boundaries.
constexpr size_t readChunk = CFGFILE_READ_CHUNK;
#else
constexpr size_t readChunk = 64 * 1024;
#endif

// Calls `parseLine(const char* text, size_t length)` for each line of the file in order until it
// returns false. A line ends before a line feed or at the end of the file; an empty last line is
// none. On a failed read, stores the system's reason in `error` and returns false once the lines
// read before are parsed.
template <class ParseLine>
bool forEachLine(std::FILE* file, ParseLine& parseLine, std::string& error) {
    const std::unique_ptr<char[]> chunk(new char[readChunk]);
    // The start of a line that the previous chunk did not finish.
    std::string carried;
    for (;;) {
        const size_t length = std::fread(chunk.get(), 1, readChunk, file);
        const bool failed = length < readChunk && std::ferror(file);
        if (failed) {
            error = lastCRTError();
        }
        const char* begin = chunk.get();
        const char* const end = begin + length;
        while (const char* lineEnd =
                   static_cast<const char*>(std::memchr(begin, '\n', end - begin))) {
            bool more;
            if (carried.empty()) {
                more = parseLine(begin, static_cast<size_t>(lineEnd - begin));
            } else {
                carried.append(begin, lineEnd);
                more = parseLine(carried.data(), carried.size());
                carried.clear();
            }
            if (!more) {
                return true;
            }
            begin = lineEnd + 1;
        }
        if (failed) {
            return false;
        }
        carried.append(begin, end);
        // A short read without an error is the end of the file.
        if (length < readChunk) {
            break;
        }
    }
    if (!carried.empty()) {
        parseLine(carried.data(), carried.size());
    }
    return true;
}

}  // namespace

CfgFile CfgFile::load(const std::string& path) {
    // stdio rather than a stream: the first stream a process builds sets up the locales, which
    // costs the launcher more than parsing its file.
    const FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        const std::string error = lastCRTError();
        throw makeException(tstrings::any() << "Error opening \"" << path << "\" file: " << error,
                            TW_SOURCE_CODE_POS);
    }
    // Whole chunks go straight into our buffer; a stdio buffer would cost one copy more.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);

    CfgFile cfg;
    SectionId section = UnknownSection;
    Properties pending;
    PurgeSection purgeSection(section, pending, cfg.data);
    AddProperty addProperty(section, pending);

    size_t lineNumber = 0;
    bool missingBracket = false;

    auto parseLine = [&](const char* line, size_t length) {
        ++lineNumber;
        if (length == 0 || line[0] == ';') {
            return true;
        }
        if (line[0] == '[') {
            const char* const end = findLastBracket(line, length);
            if (end == nullptr) {
                missingBracket = true;
                return false;
            }
            purgeSection();
            const size_t index =
                findKnown(knownSections, line + 1, static_cast<size_t>(end - line - 1));
            section = index < std::size(knownSections) ? knownSections[index].id : UnknownSection;
            return true;
        }
        const char* const separator = findSeparator(line, length);
        if (separator == nullptr) {
            addProperty(line, length, line + length, 0);
        } else {
            const size_t nameLength = static_cast<size_t>(separator - line);
            addProperty(line, nameLength, separator + 1, length - nameLength - 1);
        }
        return true;
    };

    std::string readError;
    const bool read = forEachLine(file.get(), parseLine, readError);
    if (missingBracket) {
        throw makeException(tstrings::any() << "Error parsing [" << path << "] file at "
                                            << lineNumber << ": Missing ']' character",
                            TW_SOURCE_CODE_POS);
    }
    if (!read) {
        throw makeException(tstrings::any() << "Failed to read \"" << path
                                            << "\" file up to the end: " << readError,
                            TW_SOURCE_CODE_POS);
    }
    purgeSection();
    return cfg;
}

const CfgFile::Properties& CfgFile::getProperties(const SectionId& section) const {
    const PropertyMap::const_iterator it = data.find(section);
    return it != data.end() ? it->second : empty;
}

CfgFile& CfgFile::setPropertyValue(const SectionId& section, const PropertyId& property,
                                   const std::vector<std::string>& values) {
    data[section][property] = values;
    return *this;
}

CfgFile CfgFile::expandMacros(const Macros& macros) const& {
    return CfgFile(*this).expandMacros(macros);
}

CfgFile CfgFile::expandMacros(const Macros& macros) && {
    const MacroFilter filter(macros);
    for (auto& section : data) {
        for (auto& property : section.second) {
            for (std::string& value : property.second) {
                expandValue(value, macros, filter);
            }
        }
    }
    return std::move(*this);
}

std::string CfgFile::asString(const Properties::value_type& entry) {
    return entry.second.empty() ? std::string() : entry.second.back();
}

std::string CfgFile::asPathList(const Properties::value_type& entry) {
    return join(entry.second, FileUtils::pathSeparator);
}

std::string join(const std::vector<std::string>& values, char separator) {
    return tstrings::join(values.begin(), values.end(), std::string(1, separator));
}
