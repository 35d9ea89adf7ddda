// The configuration file's reader, its queries and the macro expansion.
#include "CfgFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "ErrorHandling.h"
#include "FileUtils.h"
#include "Logger.h"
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

template <class IdT, size_t N, size_t... I>
constexpr std::array<Known<IdT>, N> makeKnown(const IdT (&ids)[N], std::index_sequence<I...>) {
    return {{Known<IdT>(ids[I])...}};
}

// The vocabulary of the header, with lengths worked out at compile time.
template <class IdT, size_t N>
constexpr std::array<Known<IdT>, N> makeKnown(const IdT (&ids)[N]) {
    return makeKnown(ids, std::make_index_sequence<N>());
}

constexpr auto knownSections = makeKnown(SectionName::all);
constexpr auto knownProperties = makeKnown(PropertyName::all);

constexpr size_t propertyCount = knownProperties.size();

// Index into `known`, or N when no name matches.
template <class IdT, size_t N>
size_t findKnown(const std::array<Known<IdT>, N>& known, const char* name, size_t length) {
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

    // Whether the value was stored.
    bool operator()(const char* name, size_t nameLength, const char* value, size_t valueLength) {
        if (section == UnknownSection || nameLength == 0) {
            return false;
        }
        // Properties tend to come in runs of the same name.
        if (nameLength != lastLength || std::memcmp(name, lastName, nameLength) != 0) {
            last = findKnown(knownProperties, name, nameLength);
            lastName = knownProperties[last < propertyCount ? last : 0].id.str();
            lastLength = last < propertyCount ? nameLength : 0;
        }
        if (last == propertyCount) {
            return false;
        }
        // A section ends with the pending map emptied, which is when remembered lists go stale.
        if (pending.empty()) {
            std::fill(std::begin(lists), std::end(lists), nullptr);
        }
        if (lists[last] == nullptr) {
            lists[last] = &pending[knownProperties[last].id];
        }
        lists[last]->emplace_back(value, valueLength);
        return true;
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

// Expands values as passes over the macros in map order, repeated until a pass changes nothing,
// at most `maxPasses` times, and finds most values for which that never happens without building
// them.
//
// Most macro sets, the bundle's included, have names that each start with their only '$' and of
// which none is a prefix of another ("anchored"): occurrences of names then never overlap, so one
// inside an inserted text stays until its own macro replaces it. When also every replacement
// leaves a mark (its text holds a byte that occurs in no name, or it is shorter than its name),
// a pass that replaces anything changes the value. For such sets, a macro whose text holds a name
// that leads, text by text, round to a name already on the way ("$APPDIR" in the text of
// "$ROOTDIR", the bundle sitting in a folder named "$APPDIR") keeps every later pass changing:
// a value is refused as soon as a pass is about to replace such a macro.
//
// Passes and size are bounded too, so that the work stays linear in the value's length: a value
// that a 16th pass still changes, or that would grow past (length + 1) * (2 * longest text + 2)
// bytes, is refused. A pass only resolves the names that the one before formed, by a text naming
// a macro or by joining a text with the bytes after it (a root ending in '$' turns
// "$ROOTDIRAPPDIR" into the root and "$APPDIR"), so a bundle needs a few; without the bound,
// "$ROOTDIR" followed by "ROOTDIR" many times would take a pass over the whole value per name.
class MacroExpander {
  public:
    // Far more than any bundle needs.
    static constexpr size_t maxPasses = 16;

    explicit MacroExpander(const CfgFile::Macros& all) : filter(all) {
        for (const auto& macro : all) {
            // An empty name or a text equal to its name changes nothing.
            if (!macro.first.empty() && macro.first != macro.second) {
                macros.push_back({&macro.first, &macro.second, false});
                longestText = std::max(longestText, macro.second.size());
            }
        }
        if (anchored() && everyReplacementChanges()) {
            markEndless();
        }
    }

    void expand(std::string& value) const {
        if (!filter.mayHoldName(value)) {
            return;
        }
        const size_t sizeLimit = (value.size() + 1) * (2 * longestText + 2);
        // The value itself until a pass changes it; copies only from then on.
        const std::string* in = &value;
        std::string current;
        // A pass over a value where no name can start would change nothing.
        for (size_t changingPasses = 0; filter.mayHoldName(*in); ++changingPasses) {
            std::string next;
            bool replaced = false;
            for (const Macro& macro : macros) {
                const std::string& source = replaced ? next : *in;
                const size_t count = occurrences(source, *macro.name);
                if (count == 0) {
                    continue;
                }
                const size_t growth = macro.text->size() >= macro.name->size()
                                          ? macro.text->size() - macro.name->size()
                                          : 0;
                if (macro.endless ||
                    (growth != 0 && count > (sizeLimit - source.size()) / growth)) {
                    fail(value);
                }
                next = tstrings::replace(source, *macro.name, *macro.text);
                replaced = true;
            }
            if (!replaced || next == *in) {
                break;
            }
            if (changingPasses + 1 == maxPasses) {
                fail(value);
            }
            current.swap(next);
            in = &current;
        }
        if (in != &value) {
            value.swap(current);
        }
    }

  private:
    struct Macro {
        const std::string* name;
        const std::string* text;
        bool endless;  // once replaced, every later pass replaces again
    };

    [[noreturn]] static void fail(const std::string& value) {
        throw makeException(tstrings::any() << "Failed to expand macros in \"" << value << "\"",
                            TW_SOURCE_CODE_POS);
    }

    // Non-overlapping, left to right, as tstrings::replace finds them.
    static size_t occurrences(const std::string& str, const std::string& name) {
        size_t count = 0;
        for (size_t pos = str.find(name); pos != std::string::npos;
             pos = str.find(name, pos + name.size())) {
            ++count;
        }
        return count;
    }

    bool anchored() const {
        for (const Macro& macro : macros) {
            const std::string& name = *macro.name;
            if (name.size() < 2 || name[0] != '$' || name.find('$', 1) != std::string::npos) {
                return false;
            }
            for (const Macro& other : macros) {
                if (&other != &macro && tstrings::startsWith(*other.name, name)) {
                    return false;
                }
            }
        }
        return true;
    }

    bool everyReplacementChanges() const {
        bool inName[256] = {};
        for (const Macro& macro : macros) {
            for (const char ch : *macro.name) {
                inName[static_cast<unsigned char>(ch)] = true;
            }
        }
        for (const Macro& macro : macros) {
            const bool marks =
                std::any_of(macro.text->begin(), macro.text->end(),
                            [&inName](char ch) { return !inName[static_cast<unsigned char>(ch)]; });
            if (!marks && macro.text->size() >= macro.name->size()) {
                return false;
            }
        }
        return true;
    }

    // Marks the macros from whose text a chain of names, each held by the text of the one
    // before, reaches a cycle: depth-first search over "text of i holds the name of j".
    void markEndless() {
        const size_t n = macros.size();
        std::vector<std::vector<size_t>> holds(n);
        for (size_t i = 0; i != n; ++i) {
            for (size_t j = 0; j != n; ++j) {
                if (macros[i].text->find(*macros[j].name) != std::string::npos) {
                    holds[i].push_back(j);
                }
            }
        }
        enum State { Unseen, OnPath, Settles, Endless };
        std::vector<State> state(n, Unseen);
        // Iterative, so that no set of macros can exhaust the stack.
        for (size_t root = 0; root != n; ++root) {
            if (state[root] != Unseen) {
                continue;
            }
            std::vector<std::pair<size_t, size_t>> path = {{root, 0}};
            state[root] = OnPath;
            while (!path.empty()) {
                const size_t node = path.back().first;
                size_t& edge = path.back().second;
                if (edge < holds[node].size()) {
                    const size_t next = holds[node][edge++];
                    if (state[next] == Unseen) {
                        state[next] = OnPath;
                        path.push_back({next, 0});
                    } else if (state[next] == OnPath || state[next] == Endless) {
                        state[node] = Endless;
                    }
                    continue;
                }
                if (state[node] == OnPath) {
                    state[node] = Settles;
                }
                path.pop_back();
                if (!path.empty() && state[node] == Endless) {
                    state[path.back().first] = Endless;
                }
            }
        }
        for (size_t i = 0; i != n; ++i) {
            macros[i].endless = state[i] == Endless;
        }
    }

    MacroFilter filter;
    std::vector<Macro> macros;
    size_t longestText = 0;
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

typedef std::unique_ptr<std::FILE, FileCloser> FileHandle;

// No launcher configuration comes near this; a larger file is a mistake or a trap (a sparse file
// of gigabytes), and reading stops before it costs more than about twice this in memory.
constexpr std::uint64_t maxFileSize = std::uint64_t(128) << 20;
const char* const tooLargeError = "the file is larger than 128 MiB";

// Opens `path` for reading, or throws the open error from `pos`. A FIFO or a device would block the
// read or never end, so only a regular file is read; a directory opens and fails on the first read.
FileHandle openConfigFile(const std::string& path, const SourceCodePos& pos) {
    // Without O_NONBLOCK, opening a FIFO that has no writer waits for one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const std::string error = lastCRTError();
        throw makeException(tstrings::any() << "Error opening \"" << path << "\" file: " << error,
                            pos);
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        const std::string error = lastCRTError();
        ::close(fd);
        throw makeException(tstrings::any() << "Error opening \"" << path << "\" file: " << error,
                            pos);
    }
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        ::close(fd);
        throw makeException(
            tstrings::any() << "Error opening \"" << path << "\" file: Not a regular file", pos);
    }
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > maxFileSize) {
        ::close(fd);
        throw makeException(tstrings::any() << "Failed to read \"" << path
                                            << "\" file up to the end: " << tooLargeError,
                            pos);
    }
    FileHandle file(::fdopen(fd, "rb"));
    if (!file) {
        const std::string error = lastCRTError();
        ::close(fd);
        throw makeException(tstrings::any() << "Error opening \"" << path << "\" file: " << error,
                            pos);
    }
    return file;
}

#ifdef CFGFILE_READ_CHUNK
// Lets the fuzzer's small inputs cross chunk boundaries.
constexpr size_t readChunk = CFGFILE_READ_CHUNK;
#else
constexpr size_t readChunk = 64 * 1024;
#endif

// Calls `parseLine(const char* text, size_t length)` for each line of the file in order until it
// returns false. A line ends before a line feed or at the end of the file; an empty last line is
// none. On a failed read, stores the system's reason in `error` and returns false once the lines
// read before are parsed; past `maxFileSize` bytes (the file grew after it was opened), does the
// same with `tooLargeError`.
template <class ParseLine>
bool forEachLine(std::FILE* file, ParseLine& parseLine, std::string& error) {
    const std::unique_ptr<char[]> chunk(new char[readChunk]);
    // The start of a line that the previous chunk did not finish.
    std::string carried;
    std::uint64_t total = 0;
    for (;;) {
        const size_t length = std::fread(chunk.get(), 1, readChunk, file);
        const bool failed = length < readChunk && std::ferror(file);
        if (failed) {
            error = lastCRTError();
        }
        total += length;
        if (total > maxFileSize) {
            error = tooLargeError;
            return false;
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

CfgFile CfgFile::load(const std::string& path, LineObserver* observer) {
    // stdio rather than a stream: the first stream a process builds sets up the locales, which
    // costs the launcher more than parsing its file.
    const FileHandle file = openConfigFile(path, TW_SOURCE_CODE_POS);
    // Whole chunks go straight into our buffer; a stdio buffer would cost one copy more.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);

    CfgFile cfg;
    SectionId section = UnknownSection;
    Properties pending;
    PurgeSection purgeSection(section, pending, cfg.data);
    AddProperty addProperty(section, pending);

    size_t lineNumber = 0;
    bool missingBracket = false;
    bool seenHeader = false;

    auto parseLine = [&](const char* line, size_t length) {
        ++lineNumber;
        if (length == 0 || line[0] == ';') {
            if (observer != nullptr) {
                observer->onLine({lineNumber,
                                  length == 0 ? Line::Empty : Line::Comment,
                                  Line::Kept,
                                  false,
                                  {line, length},
                                  {},
                                  {}});
            }
            return true;
        }
        if (line[0] == '[') {
            const char* const end = findLastBracket(line, length);
            if (end == nullptr) {
                missingBracket = true;
                if (observer != nullptr) {
                    observer->onLine({lineNumber,
                                      Line::BadHeader,
                                      Line::UnknownName,
                                      false,
                                      {line, length},
                                      {},
                                      {}});
                }
                return false;
            }
            purgeSection();
            const size_t nameLength = static_cast<size_t>(end - line - 1);
            const size_t index = findKnown(knownSections, line + 1, nameLength);
            const bool known = index < std::size(knownSections);
            section = known ? knownSections[index].id : UnknownSection;
            seenHeader = true;
            if (observer != nullptr) {
                observer->onLine({lineNumber,
                                  Line::Header,
                                  known ? Line::Kept : Line::UnknownName,
                                  false,
                                  {line, length},
                                  {line + 1, nameLength},
                                  {}});
            }
            return true;
        }
        const char* const separator = findSeparator(line, length);
        const size_t nameLength =
            separator == nullptr ? length : static_cast<size_t>(separator - line);
        const char* const value = separator == nullptr ? line + length : separator + 1;
        const size_t valueLength = separator == nullptr ? 0 : length - nameLength - 1;
        const bool stored = addProperty(line, nameLength, value, valueLength);
        if (observer != nullptr) {
            Line::Fate fate = Line::Kept;
            if (!stored) {
                fate = section != UnknownSection ? Line::UnknownName
                       : seenHeader              ? Line::InUnknownSection
                                                 : Line::BeforeFirstSection;
            }
            observer->onLine({lineNumber,
                              Line::Property,
                              fate,
                              separator != nullptr,
                              {line, length},
                              {line, nameLength},
                              {value, valueLength}});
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
    const MacroExpander expander(macros);
    for (auto& section : data) {
        for (auto& property : section.second) {
            for (std::string& value : property.second) {
                expander.expand(value);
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

void CfgFile::SkippedLineTracer::onLine(const Line& line) {
    const char* what = nullptr;
    if (line.kind == Line::Header && line.fate == Line::UnknownName) {
        what = "unknown section [";
    } else if (line.kind == Line::Property && line.fate == Line::UnknownName) {
        what = "unknown property name \"";
    } else if (line.kind == Line::Property && line.fate == Line::BeforeFirstSection) {
        what = "property line before the first section: \"";
    } else {
        return;
    }
    const std::string_view name =
        line.kind == Line::Property && line.fate == Line::BeforeFirstSection ? line.text
                                                                             : line.name;
    TW_LOG_WARNING("Line " << line.number << " of \"" << path << "\": " << what << name
                           << (line.kind == Line::Header ? "]; its lines are skipped"
                                                         : "\"; the line is skipped"));
}
