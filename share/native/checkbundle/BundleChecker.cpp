// The bundle checker: reads a bundle as the launcher does and says what will go wrong.
#include "BundleChecker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "AppLauncher.h"
#include "CfgFile.h"
#include "ErrorHandling.h"
#include "FileUtils.h"
#include "FolderWalk.h"
#include "InfoPlist.h"
#include "MachOFile.h"
#include "NotarizationCheck.h"
#include "tstrings.h"

namespace checkbundle {

namespace {

namespace fs = std::filesystem;

typedef CfgFile::SectionId SectionId;
typedef CfgFile::PropertyId PropertyId;
typedef CfgFile::Line Line;

// A name or value as a finding quotes it: cut when long, at the start of a UTF-8 character.
// Findings are escaped as they are printed.
std::string shown(std::string_view text) {
    size_t limit = 120;
    if (text.size() <= limit) {
        return std::string(text);
    }
    while (limit > 100 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) {
        --limit;
    }
    return std::string(text.substr(0, limit)) + "...";
}

std::string inQuotes(std::string_view text) { return "\"" + shown(text) + "\""; }

bool isBlank(char ch) { return ch == ' ' || ch == '\t'; }

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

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

template <class IdT, size_t N>
const IdT* findName(std::string_view name, const IdT (&known)[N]) {
    for (const IdT& id : known) {
        if (name == id.str()) {
            return &id;
        }
    }
    return nullptr;
}

// The section whose reader takes a property, or null for a property that nothing reads.
const SectionId* readerOf(const PropertyId& property) {
    if (property == PropertyName::version || property == PropertyName::memory) {
        return nullptr;
    }
    if (property == PropertyName::javaOptions) {
        return &SectionName::JavaOptions;
    }
    if (property == PropertyName::arguments) {
        return &SectionName::ArgOptions;
    }
    return &SectionName::Application;
}

bool isSingleValued(const PropertyId& property) {
    return !(property == PropertyName::classpath || property == PropertyName::modulepath ||
             property == PropertyName::arguments || property == PropertyName::javaOptions);
}

// The findings made so far. A file of a million mistyped lines would make a million of them;
// past a limit they are only counted.
class Findings {
  public:
    // `about`: the file the finding names; empty: `file`.
    void add(size_t line, Finding::Kind kind, std::string text, std::string about = std::string()) {
        if (kept[kind] < limit) {
            list.push_back({line, kind, std::move(text), about.empty() ? file : std::move(about)});
            ++kept[kind];
        } else {
            ++omitted[kind];
        }
    }

    // Of each kind, so that warnings never crowd out an error.
    static constexpr size_t limit = 10000;
    // The configuration being checked.
    std::string file;
    std::vector<Finding> list;
    size_t kept[2] = {};
    size_t omitted[2] = {};
};

// One value as the file stored it, with the line it came from.
struct Value {
    PropertyId property;
    size_t line;
    std::string text;
};

// Collects the findings that a single line shows, and mirrors what the parser keeps per section
// with the line of every value, so that later findings can name their lines.
class Recorder : public CfgFile::LineObserver {
  public:
    explicit Recorder(Findings& findings) : findings(findings) {}

    void onLine(const Line& line) override {
        lastLine = line.number;
        if (line.kind == Line::BadHeader) {
            badHeaderLine = line.number;
            return;
        }
        if (line.kind != Line::Header && line.kind != Line::Property) {
            return;
        }
        const bool endsInCr = !line.text.empty() && line.text.back() == '\r' && line.text != "\r";
        if (endsInCr) {
            ++crLines;
            crLine(line);
        }
        if (line.number == 1 && line.text.substr(0, 3) == "\xEF\xBB\xBF") {
            bomLine(line);
            return;
        }
        if (line.kind == Line::Header) {
            header(line);
        } else {
            property(line, endsInCr);
        }
    }

    // Ends the last section, as the parser does at the end of the file; one finding for all the
    // lines that end in CR LF, whose effects on values are found where the values are checked.
    void finish() {
        endSection();
        if (crLines != 0) {
            warn(0, std::to_string(crLines) + (crLines == 1 ? " line ends" : " lines end") +
                        " in CR LF; convert the file to LF line endings");
        }
    }

    std::map<SectionId, std::vector<Value>> sections;
    size_t badHeaderLine = 0;
    size_t lastLine = 0;

  private:
    void warn(size_t line, std::string text) {
        findings.add(line, Finding::Warning, std::move(text));
    }

    // The carriage return stays part of a value, which is said where it breaks one (a path, a
    // main class), or of a name without '=', whose line the parser drops: said at the line.
    void crLine(const Line& line) {
        if (line.kind == Line::Property && !line.hasSeparator) {
            warn(line.number, "line ends in a carriage return, which stays part of the name " +
                                  inQuotes(line.name) + "; the line is dropped");
        }
    }

    void bomLine(const Line& line) {
        const std::string_view rest = line.text.substr(3);
        if (!rest.empty() && rest[0] == '[') {
            warn(line.number, "byte-order mark at the start of the file: the header " +
                                  shown(rest) + " after it is not read as a header");
        } else {
            warn(line.number,
                 "byte-order mark at the start of the file: it stays part of the first line, "
                 "which is dropped");
        }
    }

    void header(const Line& line) {
        endSection();
        if (line.fate == Line::Kept) {
            current = findName(line.name, SectionName::all);
            currentHeader = line.number;
            return;
        }
        current = nullptr;
        const std::string_view trimmed = trimBlanks(line.name);
        if (trimmed != line.name && findName(trimmed, SectionName::all) != nullptr) {
            warn(line.number, "white space inside the brackets of [" + shown(line.name) +
                                  "]; the section and its lines are skipped");
        } else {
            warn(line.number, "unknown section [" + shown(line.name) +
                                  "]; the section and its lines are skipped" +
                                  suggestion(trimmed, SectionName::all));
        }
    }

    void property(const Line& line, bool endsInCr) {
        switch (line.fate) {
            case Line::Kept: {
                const PropertyId* id = findName(line.name, PropertyName::all);
                const SectionId* reader = readerOf(*id);
                if (reader != nullptr && *reader != *current &&
                    (*current == SectionName::Application || *current == SectionName::JavaOptions ||
                     *current == SectionName::ArgOptions)) {
                    warn(line.number, std::string(id->str()) + " is not read in section [" +
                                          current->str() + "], only in [" + reader->str() + "]");
                }
                if (!line.hasSeparator && !endsInCr) {
                    warn(line.number,
                         std::string("no '=' after ") + id->str() + ": its value is empty");
                }
                pending.push_back({*id, line.number, std::string(line.value)});
                return;
            }
            case Line::InUnknownSection:
                return;
            case Line::BeforeFirstSection:
                warn(line.number,
                     "property line before the first section is dropped: " + inQuotes(line.text));
                return;
            case Line::UnknownName:
                unknownName(line, endsInCr);
                return;
        }
    }

    void unknownName(const Line& line, bool endsInCr) {
        std::string_view name = line.name;
        if (endsInCr && !line.hasSeparator) {
            name.remove_suffix(1);
            if (findName(name, PropertyName::all) != nullptr) {
                return;  // said with the carriage return
            }
        }
        if (name.empty()) {
            warn(line.number, "line without a name before '=' is dropped");
            return;
        }
        const std::string_view trimmed = trimBlanks(name);
        if (!trimmed.empty() && trimmed[0] == '[' && isBlank(name[0])) {
            warn(line.number,
                 "white space before '[': the line is not read as a header and is "
                 "dropped");
        } else if (trimmed != name && findName(trimmed, PropertyName::all) != nullptr) {
            warn(line.number, "white space around the name " + inQuotes(name) +
                                  (line.hasSeparator ? " before '='" : "") +
                                  "; the line is dropped");
        } else {
            warn(line.number, "unknown property name " + inQuotes(name) + " in section [" +
                                  current->str() + "]; the line is dropped" +
                                  suggestion(trimmed, PropertyName::all));
        }
    }

    // A later occurrence of a section that gathers values replaces an earlier one as a whole.
    void endSection() {
        if (current != nullptr && !pending.empty()) {
            std::vector<Value>& stored = sections[*current];
            const auto header = headers.find(*current);
            if (!stored.empty() && header != headers.end()) {
                warn(currentHeader, std::string("section [") + current->str() +
                                        "] given again: its values replace those under line " +
                                        std::to_string(header->second));
            }
            stored.swap(pending);
            headers[*current] = currentHeader;
        }
        pending.clear();
        current = nullptr;
    }

    Findings& findings;
    size_t crLines = 0;
    const SectionId* current = nullptr;
    size_t currentHeader = 0;
    std::vector<Value> pending;
    std::map<SectionId, size_t> headers;
};

struct FdCloser {
    void operator()(const int* fd) const { ::close(*fd); }
};

// Reads the regular file `path` into `text`, all of it or, with `headOnly`, its first `limit`
// bytes, without ever waiting: a FIFO or a device is not opened for a read that could block.
// Returns "" or why nothing was read; ENOENT is left in errno for a file that is not there.
std::string readRegularFile(const std::string& path, size_t limit, bool headOnly,
                            std::string& text) {
    errno = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::strerror(errno);
    }
    const std::unique_ptr<const int, FdCloser> closer(&fd);
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        return std::strerror(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return "not a regular file";
    }
    if (!headOnly && static_cast<uint64_t>(info.st_size) > limit) {
        return "larger than " + std::to_string(limit >> 20) + " MiB";
    }
    char buffer[4096];
    // A file that grows while it is read is cut at the limit.
    while (text.size() < limit) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof(buffer), limit - text.size()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::strerror(errno);
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    return std::string();
}

// The value of CFBundleExecutable in an XML property list, or "" when it has none. A plist that
// cannot be read, or whose CFBundleExecutable is not a string, is a finding.
std::string plistExecutable(const std::string& path, Findings& findings) {
    std::string text;
    // Property lists are small; a big file is no Info.plist worth reading.
    const std::string why = readRegularFile(path, size_t(1) << 20, false, text);
    if (!why.empty()) {
        if (errno != ENOENT) {
            const bool large = tstrings::startsWith(why, "larger");
            findings.add(0, large ? Finding::Warning : Finding::Error,
                         "Contents/Info.plist cannot be read: " + why, path);
        }
        return std::string();
    }
    const InfoPlist::Value value = InfoPlist(text).valueOf("CFBundleExecutable");
    switch (value.kind) {
        case InfoPlist::Value::Missing:
            return std::string();
        case InfoPlist::Value::String:
            return std::string(trimBlanks(value.text));
        case InfoPlist::Value::Other:
            findings.add(0, Finding::Error,
                         "CFBundleExecutable in Contents/Info.plist is not a string: " +
                             inQuotes(value.text),
                         path);
            return std::string();
        case InfoPlist::Value::Unreadable:
            break;
    }
    // Legal XML, some of it, but nothing a packaging tool writes.
    findings.add(0, Finding::Warning,
                 "CFBundleExecutable in Contents/Info.plist is cut short or holds markup, which "
                 "this check does not read: " +
                     inQuotes(text.substr(value.offset, 40)) +
                     "; the bundle is checked as if it named no executable",
                 path);
    return std::string();
}

// The files in Contents/MacOS, links included, without folders and hidden files.
std::vector<std::string> macosFiles(const fs::path& root) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(root / "Contents/MacOS", ec)) {
        const std::string name = entry.path().filename().string();
        if (name[0] != '.' && !entry.is_directory(ec)) {
            files.push_back(name);
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The main executable's file name: CFBundleExecutable, else the one file in Contents/MacOS, else
// "" when several files there have a configuration each, to be checked one by one.
std::string executableName(const fs::path& root, const std::string& appDir, Findings& findings) {
    const std::string plist = (root / "Contents/Info.plist").string();
    const std::string named = plistExecutable(plist, findings);
    if (!named.empty()) {
        if (!FileUtils::isFileExists((root / "Contents/MacOS" / named).string())) {
            findings.add(0, Finding::Error,
                         "no executable " + inQuotes("Contents/MacOS/" + named) +
                             ", which CFBundleExecutable in Contents/Info.plist names",
                         plist);
        }
        return named;
    }
    const std::vector<std::string> files = macosFiles(root);
    if (files.size() == 1) {
        return files[0];
    }
    for (const std::string& file : files) {
        if (FileUtils::isFileExists(appDir + "/" + file + ".cfg")) {
            return std::string();
        }
    }
    throw NotABundle(root.string() + ": Contents/MacOS holds " + std::to_string(files.size()) +
                     " files and Contents/Info.plist names no CFBundleExecutable");
}

// The processor architectures a Mach-O or ELF file holds code for, or none when it is neither.
// Mach-O files are read as the --notarization pass reads them, so that a Java class file, which
// shares the universal magic, is never taken for one.
std::set<std::string> architectures(const std::string& path) {
    std::set<std::string> result;
    std::string head;
    if (!readRegularFile(path, 20, true, head).empty()) {
        return result;
    }
    if (MachOFile::looksLikeMachO(head)) {
        const FileBytes bytes(path);
        MachOFile file;
        std::string error;
        if (bytes.isOpen() && file.read(bytes, error)) {
            for (const MachOSlice& slice : file.slices) {
                result.insert(MachOFile::cpuName(slice.cpuType));
            }
        }
        return result;
    }
    if (head.size() >= 20 && head[0] == '\x7f' && head.compare(1, 3, "ELF") == 0) {
        const auto byte = [&](size_t at) { return static_cast<unsigned char>(head[at]); };
        const unsigned machine = byte(5) == 2 ? byte(18) << 8 | byte(19) : byte(19) << 8 | byte(18);
        switch (machine) {
            case 0x3e:
                result.insert("x86_64");
                break;
            case 0xb7:
                result.insert("arm64");
                break;
            case 0x03:
                result.insert("i386");
                break;
            case 0x28:
                result.insert("arm");
                break;
            default:
                result.insert("ELF machine " + std::to_string(machine));
        }
    }
    return result;
}

std::string joined(const std::set<std::string>& names) {
    return tstrings::join(names.begin(), names.end(), std::string(", "));
}

bool isRelative(const std::string& path) { return path.empty() || path[0] != '/'; }

// The newest file under `dir` apart from `except`, following no folder links; where the walk
// cannot go on is said by the walk of the whole bundle.
bool newestFile(const fs::path& dir, const std::set<std::string>& except, fs::path& newest,
                fs::file_time_type& newestTime) {
    struct Visitor : FolderVisitor {
        void onEntry(const std::string& path, const struct stat& info) override {
            std::error_code ec;
            // A link to a file counts with its target's time, as before.
            if ((S_ISREG(info.st_mode) ||
                 (S_ISLNK(info.st_mode) && fs::is_regular_file(path, ec))) &&
                except.count(path) == 0) {
                const fs::file_time_type time = fs::last_write_time(path, ec);
                if (!ec && (!found || time > newestTime)) {
                    newest = path;
                    newestTime = time;
                    found = true;
                }
            }
        }
        void onProblem(const std::string&, const std::string&) override {}

        const std::set<std::string>& except;
        fs::path& newest;
        fs::file_time_type& newestTime;
        bool found = false;

        Visitor(const std::set<std::string>& except, fs::path& newest,
                fs::file_time_type& newestTime)
            : except(except), newest(newest), newestTime(newestTime) {}
    } visitor(except, newest, newestTime);
    walkFolder(dir.string(), visitor);
    return visitor.found;
}

class Checker {
  public:
    Checker(const std::string& root, const std::string& launcherPath, Findings& findings)
        : root(root), launcherPath(launcherPath), findings(findings) {}

    void error(size_t line, std::string text) {
        findings.add(line, Finding::Error, std::move(text));
    }
    void warn(size_t line, std::string text) {
        findings.add(line, Finding::Warning, std::move(text));
    }

    // Everything after the file has loaded: `sections` holds the values with their lines, in
    // the order of the loaded file.
    void checkValues(const CfgFile& loaded, std::map<SectionId, std::vector<Value>>& sections,
                     const CfgFile::Macros& macros) {
        expand(loaded, sections, macros);
        for (const auto& section : sections) {
            for (const Value& value : section.second) {
                if (value.text.find('\0') != std::string::npos) {
                    error(value.line, std::string(value.property.str()) +
                                          " value holds a NUL byte: " + inQuotes(value.text));
                }
            }
        }
        checkApplication(sections[SectionName::Application]);
        const SectionId optionSections[] = {SectionName::JavaOptions,
                                            SectionName::AppCDSJavaOptions};
        for (const SectionId& section : optionSections) {
            for (const Value* value : valuesOf(sections[section], PropertyName::javaOptions)) {
                const std::vector<std::string> files = cacheFiles(*value);
                caches.insert(files.begin(), files.end());
            }
        }
        for (const SectionId& section : optionSections) {
            checkJavaOptions(section, sections[section]);
        }
        checkRuntime(sections[SectionName::Application]);
    }

  private:
    // The values expanded as the launcher expands them; a value whose macros never settle is
    // the launcher's error, at its line.
    void expand(const CfgFile& loaded, std::map<SectionId, std::vector<Value>>& sections,
                const CfgFile::Macros& macros) {
        for (auto& section : sections) {
            for (Value& value : section.second) {
                CfgFile one;
                one.setPropertyValue(section.first, value.property, {value.text});
                try {
                    const CfgFile expanded = one.expandMacros(macros);
                    const CfgFile::Properties& props = expanded.getProperties(section.first);
                    value.text = CfgFile::asString(*props.find(value.property));
                } catch (const TwErrorBase& e) {
                    error(value.line, e.rawMessage());
                    value.text.clear();
                    value.line = 0;  // checked no further
                }
            }
        }
        // The lines kept must be the values loaded, or every line named below would be wrong.
        for (const auto& section : sections) {
            const CfgFile::Properties& props = loaded.getProperties(section.first);
            for (const PropertyId& property : PropertyName::all) {
                const auto it = props.find(property);
                const size_t count =
                    std::count_if(section.second.begin(), section.second.end(),
                                  [&](const Value& value) { return value.property == property; });
                if (count != (it == props.end() ? 0 : it->second.size())) {
                    throw std::logic_error(
                        "the checker's reading of the file differs from the "
                        "launcher's");
                }
            }
        }
    }

    static std::vector<const Value*> valuesOf(const std::vector<Value>& values,
                                              const PropertyId& property) {
        std::vector<const Value*> result;
        for (const Value& value : values) {
            if (value.property == property && value.line != 0) {
                result.push_back(&value);
            }
        }
        return result;
    }

    static bool hasNul(const Value& value) { return value.text.find('\0') != std::string::npos; }

    // A path that the launcher hands on as it stands: relative ones are taken against the
    // working directory, which is "/" when Finder opens the app.
    void checkPath(const Value& value, const std::string& path, const char* what) {
        if (path.empty()) {
            warn(value.line, std::string("empty ") + what + " in " + value.property.str() +
                                 ": taken as the working directory, which is '/' when Finder "
                                 "opens the app");
        } else if (isRelative(path)) {
            warn(value.line, std::string("relative path ") + inQuotes(path) + " in " +
                                 value.property.str() +
                                 ": taken against the working directory, which is '/' when "
                                 "Finder opens the app; start it with $APPDIR");
        } else if (struct stat info; ::stat(path.c_str(), &info) != 0) {
            error(value.line,
                  std::string(value.property.str()) + " names " + inQuotes(path) +
                      (errno == ENAMETOOLONG
                           ? ", which is too long for the system (" + std::to_string(path.size()) +
                                 " bytes; at most " + std::to_string(PATH_MAX) + ", and " +
                                 std::to_string(NAME_MAX) + " for one name)"
                           : std::string(", which does not exist")));
        }
    }

    void checkPathList(const Value& value) {
        std::vector<std::string> entries;
        tstrings::split(entries, value.text, std::string(1, FileUtils::pathSeparator),
                        tstrings::SPLIT_ALL);
        if (entries.empty()) {
            entries.push_back(std::string());
        }
        for (std::string entry : entries) {
            // The runtime expands "dir/*" to the JAR files in dir.
            if (value.property == PropertyName::classpath && !entry.empty() &&
                entry.back() == '*' && (entry.size() == 1 || entry[entry.size() - 2] == '/')) {
                entry = entry.size() == 1 ? "." : entry.substr(0, entry.size() - 2);
            }
            checkPath(value, entry, "entry");
        }
    }

    void checkApplication(const std::vector<Value>& values) {
        const PropertyId* mains[] = {&PropertyName::mainmodule, &PropertyName::mainclass,
                                     &PropertyName::mainjar};
        const Value* lastMain = nullptr;
        for (const PropertyId* main : mains) {
            const std::vector<const Value*> given = valuesOf(values, *main);
            if (given.empty()) {
                continue;
            }
            if (lastMain != nullptr) {
                const Value* later = given.back()->line > lastMain->line ? given.back() : lastMain;
                const Value* earlier = later == lastMain ? given.back() : lastMain;
                warn(later->line, std::string(later->property.str()) + " given with " +
                                      earlier->property.str() + " (line " +
                                      std::to_string(earlier->line) +
                                      "): the runtime starts one of them and gets the other as "
                                      "arguments");
            }
            lastMain = given.back();
        }
        bool anyMain = false;
        for (const PropertyId* main : mains) {
            anyMain = anyMain || !valuesOf(values, *main).empty();
        }
        // What CR LF line ends do to the names the runtime looks up; a warning like the line
        // ends themselves, since a stand-in runtime may well take such a name.
        for (const PropertyId* main : {&PropertyName::mainclass, &PropertyName::mainmodule}) {
            const std::vector<const Value*> given = valuesOf(values, *main);
            if (!given.empty() && tstrings::endsWith(given.back()->text, "\r")) {
                warn(given.back()->line,
                      std::string(main->str()) + " " + inQuotes(given.back()->text) +
                          " ends in a carriage return, which no class or module name holds: the "
                          "runtime will not find it");
            }
        }
        if (!anyMain) {
            // The launcher's own words: it refuses such a file before the JVM starts.
            error(0, BundleLayout::nothingToStartMessage(findings.file) +
                         "; the launcher stops with this error before the JVM starts");
        }

        for (const PropertyId& property : PropertyName::all) {
            const std::vector<const Value*> given = valuesOf(values, property);
            for (size_t i = 1; i < given.size(); ++i) {
                if (property == PropertyName::modulepath) {
                    warn(given[i]->line, "app.modulepath given again (line " +
                                             std::to_string(given[i - 1]->line) +
                                             "): the runtime keeps only the last --module-path; "
                                             "list all folders in one value, separated by ':'");
                } else if (isSingleValued(property)) {
                    warn(given[i]->line, std::string(property.str()) + " given again (line " +
                                             std::to_string(given[i - 1]->line) +
                                             "): only the last value counts");
                }
            }
        }

        for (const PropertyId* property :
             {&PropertyName::mainjar, &PropertyName::splash, &PropertyName::runtime}) {
            const std::vector<const Value*> given = valuesOf(values, *property);
            if (!given.empty() && !hasNul(*given.back())) {
                checkPath(*given.back(), given.back()->text, "path");
            }
        }
        for (const PropertyId* property : {&PropertyName::classpath, &PropertyName::modulepath}) {
            for (const Value* value : valuesOf(values, *property)) {
                if (!hasNul(*value)) {
                    checkPathList(*value);
                }
            }
        }
    }

    void checkJavaOptions(const SectionId& section, const std::vector<Value>& values) {
        for (const Value* value : valuesOf(values, PropertyName::javaOptions)) {
            if (value->text.empty() && section == SectionName::JavaOptions) {
                warn(value->line, "empty java-options value: the runtime gets an empty argument");
            }
            checkCache(*value);
        }
    }

    // The files of a -XX:AOTCache= or -XX:SharedArchiveFile= option ("base:top" names two).
    static std::vector<std::string> cacheFiles(const Value& value) {
        std::vector<std::string> files;
        for (const char* option : {"-XX:AOTCache=", "-XX:SharedArchiveFile="}) {
            if (tstrings::startsWith(value.text, option, tstrings::CASE_SENSITIVE)) {
                tstrings::split(files, value.text.substr(std::char_traits<char>::length(option)),
                                std::string(1, FileUtils::pathSeparator), tstrings::SPLIT_ALL);
            }
        }
        return files;
    }

    // A class-data cache holds the app's classes as they were: made before the app last
    // changed, the runtime refuses it or, worse, finds it stale class by class.
    void checkCache(const Value& value) {
        const std::vector<std::string> files = cacheFiles(value);
        fs::path newest;
        fs::file_time_type newestTime;
        if (files.empty() ||
            !newestFile(fs::path(root) / "Contents/app", caches, newest, newestTime)) {
            return;
        }
        for (const std::string& cache : files) {
            std::error_code ec;
            const fs::file_time_type time = fs::last_write_time(cache, ec);
            if (!ec && !isRelative(cache) && time < newestTime) {
                warn(value.line, "cache " + inQuotes(cache) + " older than " +
                                     inQuotes(newest.string()) +
                                     ": make it again whenever the app changes");
            }
        }
    }

    void checkRuntime(const std::vector<Value>& values) {
        const std::vector<const Value*> given = valuesOf(values, PropertyName::runtime);
        const size_t line = given.empty() ? 0 : given.back()->line;
        const std::string runtimeDir =
            given.empty() ? root + "/" + BundleLayout::runtimeDir : given.back()->text;
        if (!given.empty() && (hasNul(*given.back()) || isRelative(runtimeDir) ||
                               !FileUtils::isFileExists(runtimeDir))) {
            return;  // said already; a relative folder depends on where the app is started
        }
        std::string lib;
        for (const char* candidate : BundleLayout::jvmLibCandidates) {
            const std::string path = FileUtils::posixCombinePath(runtimeDir, candidate);
            // A FIFO or a device is no candidate for the launcher either.
            if (FileUtils::isRegularFile(path)) {
                lib = path;
                break;
            }
        }
        if (lib.empty()) {
            // The launcher's own words, then where it looked.
            std::string text =
                "Failed to find JVM in \"" + runtimeDir + "\" directory. Looked for ";
            for (const char* candidate : BundleLayout::jvmLibCandidates) {
                text += (candidate == BundleLayout::jvmLibCandidates[0] ? "" : " and ") +
                        std::string(candidate);
            }
            // A runtime made by a Linux JDK, copied in as it is or as the bundle's Contents/Home.
            for (const char* linuxLib : {"lib/libjli.so", "Contents/Home/lib/libjli.so"}) {
                const std::string so = runtimeDir + "/" + linuxLib;
                if (FileUtils::isFileExists(so) &&
                    !FileUtils::isFileExists(so.substr(0, so.size() - 3) + ".dylib")) {
                    text += "; only " + std::string(linuxLib) +
                            " is there: this is a Linux runtime, make the bundle's runtime with a "
                            "macOS JDK";
                    break;
                }
            }
            error(line, text);
            return;
        }

        const std::string home = FileUtils::posixCombinePath(runtimeDir, "Contents/Home");
        bool archive = false;
        std::error_code ec;
        for (const fs::directory_entry& entry :
             fs::directory_iterator(fs::path(home) / "lib/server", ec)) {
            const std::string name = entry.path().filename().string();
            archive = archive || (tstrings::startsWith(name, "classes", tstrings::CASE_SENSITIVE) &&
                                  tstrings::endsWith(name, ".jsa", tstrings::CASE_SENSITIVE));
        }
        if (!archive) {
            warn(line, "the runtime has no default class-data archive (lib/server/classes.jsa in " +
                           inQuotes(home) +
                           "): every start loads the JDK's classes from scratch; make the "
                           "runtime with jlink --generate-cds-archive");
        }

        const std::set<std::string> launcherArchs = architectures(launcherPath);
        const std::set<std::string> runtimeArchs = architectures(lib);
        if (!launcherArchs.empty() && !runtimeArchs.empty() &&
            std::none_of(launcherArchs.begin(), launcherArchs.end(),
                         [&](const std::string& arch) { return runtimeArchs.count(arch) != 0; })) {
            warn(line, "the runtime is " + joined(runtimeArchs) + " (" + inQuotes(lib) +
                           ") but the launcher is " + joined(launcherArchs));
        }
    }

    const std::string root;
    const std::string launcherPath;
    Findings& findings;
    // Every cache file the options name; none counts as a file of the app.
    std::set<std::string> caches;
};

// One launcher of the bundle and its configuration, whose path is `findings.file`.
void checkLauncher(const std::string& rootDir, const std::string& exe, Findings& findings) {
    // The launcher finds its bundle from its own resolved path, not from where it was started.
    std::error_code linkError;
    const fs::path resolved = fs::canonical(exe, linkError);
    if (!linkError && resolved.parent_path().parent_path().parent_path() != rootDir) {
        findings.add(0, Finding::Error,
                     "the executable is a link to " + inQuotes(resolved.string()) +
                         ": the launcher looks for its bundle around that file");
    } else if (!linkError && resolved.filename() != fs::path(exe).filename()) {
        // A second launcher made as a link to the first reads the first one's configuration.
        findings.add(0, Finding::Error,
                     "the executable is a link to " + inQuotes(resolved.string()) +
                         ": the launcher takes its name from that file and reads " +
                         inQuotes(resolved.filename().string() + ".cfg") +
                         "; make it a copy of the launcher");
    }
    if (struct stat info; ::stat(exe.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        findings.add(0, Finding::Error,
                     "the executable " + inQuotes(exe) + " is not a regular file");
    }

    const std::string appDir = rootDir + "/" + BundleLayout::appDir;
    CfgFile::Macros macros;
    macros["$APPDIR"] = appDir;
    macros["$BINDIR"] = FileUtils::posixDirname(exe);
    macros["$ROOTDIR"] = rootDir;

    Recorder recorder(findings);
    try {
        const CfgFile loaded = CfgFile::load(findings.file, &recorder);
        recorder.finish();
        // Every path the launcher would build is cut at the ':'; nothing more to say about them.
        if (rootDir.find(FileUtils::pathSeparator) == std::string::npos) {
            Checker checker(rootDir, exe, findings);
            checker.checkValues(loaded, recorder.sections, macros);
        }
    } catch (const TwErrorBase& e) {
        // The reader's own words, at the line it stopped on when it names one.
        findings.add(recorder.badHeaderLine, Finding::Error, e.rawMessage());
    }
}

// A symbolic link that leads out of the bundle finds the packager's files on the packager's
// machine and something else, or nothing, on the user's; one that leads nowhere is a file that
// is missing.
class LinkChecker : public FolderVisitor {
  public:
    // Links at the `launchers` paths that lead somewhere are said by the launcher's own check.
    LinkChecker(const std::string& root, const std::set<std::string>& launchers, Findings& findings)
        : root(root), launchers(launchers), findings(findings) {}

    void onEntry(const std::string& path, const struct stat& info) override {
        std::error_code exists;
        if (!S_ISLNK(info.st_mode) || (launchers.count(path) != 0 && fs::exists(path, exists))) {
            return;
        }
        std::error_code ec;
        const fs::path target = fs::read_symlink(path, ec);
        // Where this link leads, its last step not followed: a link to a link inside the
        // bundle is fine here, and the other link is checked where it stands.
        const fs::path joined =
            target.is_absolute() ? target : fs::path(path).parent_path() / target;
        const fs::path name = joined.filename();
        fs::path leads;
        if (!ec && !name.empty() && name != "." && name != "..") {
            leads = fs::canonical(joined.parent_path(), ec) / name;
        } else if (!ec) {
            leads = fs::canonical(joined, ec);
        }
        const bool inside =
            leads.string() == root || tstrings::startsWith(leads.string(), root + "/");
        struct stat there;
        if (!ec && inside) {
            // Nothing there, or links that lead round in a circle.
            if (::lstat(leads.c_str(), &there) != 0) {
                ec = std::error_code(errno, std::generic_category());
            } else {
                static_cast<void>(fs::canonical(path, ec));
            }
        }
        const std::string quoted = inQuotes(target.string());
        if (ec == std::errc::filename_too_long) {
            findings.add(0, Finding::Warning, "link cannot be followed: " + ec.message(), path);
        } else if (ec) {
            findings.add(0, Finding::Error,
                         "link to " + quoted + " leads nowhere (" + ec.message() + ")", path);
        } else if (!inside) {
            findings.add(0, Finding::Error,
                         "link to " + quoted + " leads out of the bundle, to " +
                             inQuotes(leads.string()) + "; put what it names in the bundle",
                         path);
        }
    }

    void onProblem(const std::string& path, const std::string& why) override {
        findings.add(0, Finding::Warning, why, path);
    }

  private:
    const std::string root;
    const std::set<std::string>& launchers;
    Findings& findings;
};

}  // namespace

size_t Report::count(Finding::Kind kind) const {
    return static_cast<size_t>(std::count_if(findings.begin(), findings.end(),
                                             [kind](const Finding& f) { return f.kind == kind; })) +
           (kind == Finding::Error ? omittedErrors : omittedWarnings);
}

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
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
        }
        before.swap(previous);
        previous.swap(row);
    }
    return previous[b.size()];
}

Report checkBundle(const std::string& bundlePath, bool notarization) {
    std::error_code ec;
    const fs::path root = fs::canonical(bundlePath, ec);
    if (ec || !fs::is_directory(root, ec)) {
        throw NotABundle(bundlePath + ": not a folder");
    }
    if (!fs::is_directory(root / "Contents/MacOS", ec)) {
        throw NotABundle(bundlePath + ": no Contents/MacOS folder; not an application bundle");
    }

    Findings findings;
    const std::string rootDir = root.string();
    const std::string appDir = rootDir + "/" + BundleLayout::appDir;
    const std::string mainName = executableName(root, appDir, findings);
    // Beside the main one, every file with a configuration of its own is a launcher too.
    std::vector<std::string> names;
    if (!mainName.empty()) {
        names.push_back(mainName);
    }
    for (const std::string& name : macosFiles(root)) {
        if (name != mainName && FileUtils::isFileExists(appDir + "/" + name + ".cfg")) {
            names.push_back(name);
        }
    }

    Report report;
    std::set<std::string> launchers;
    for (const std::string& name : names) {
        // Joined as the launcher joins them: only '/' separates folders, a backslash is part of
        // a name.
        const std::string exe = rootDir + "/Contents/MacOS/" + name;
        findings.file = BundleLayout::configFilePath(appDir, exe);
        if (report.cfgPath.empty()) {
            report.cfgPath = findings.file;
            if (rootDir.find(FileUtils::pathSeparator) != std::string::npos) {
                findings.add(0, Finding::Error,
                             "the bundle path " + inQuotes(rootDir) +
                                 " holds ':', which the launcher refuses: it separates the "
                                 "entries of the class and library paths");
            }
        }
        launchers.insert(exe);
        checkLauncher(rootDir, exe, findings);
    }
    findings.file = report.cfgPath;
    const size_t walkFindings = findings.list.size();
    LinkChecker links(rootDir, launchers, findings);
    walkFolder(rootDir, links);
    // In the order of their paths, not of the folders' entries.
    std::stable_sort(findings.list.begin() + walkFindings, findings.list.end(),
                     [](const Finding& a, const Finding& b) { return a.file < b.file; });

    // Grouped by file in the order the files came up; line-less findings first in each.
    std::map<std::string, size_t> fileOrder;
    for (Finding& finding : findings.list) {
        if (finding.file.empty()) {
            finding.file = report.cfgPath;
        }
        fileOrder.emplace(finding.file, fileOrder.size());
    }
    std::stable_sort(findings.list.begin(), findings.list.end(),
                     [&](const Finding& a, const Finding& b) {
                         const size_t fileA = fileOrder[a.file];
                         const size_t fileB = fileOrder[b.file];
                         return fileA != fileB ? fileA < fileB : a.line < b.line;
                     });
    report.findings = std::move(findings.list);
    report.omittedErrors = findings.omitted[Finding::Error];
    report.omittedWarnings = findings.omitted[Finding::Warning];
    if (notarization) {
        // After all others, in their own order (sorted by file).
        NotarizationFindings more =
            checkNotarization(rootDir, rootDir + "/Contents/MacOS/" + mainName);
        report.findings.insert(report.findings.end(),
                               std::make_move_iterator(more.findings.begin()),
                               std::make_move_iterator(more.findings.end()));
        report.omittedErrors += more.omittedErrors;
        report.omittedWarnings += more.omittedWarnings;
    }
    return report;
}

std::string formatReport(const Report& report) {
    std::string out;
    for (const Finding& finding : report.findings) {
        // A path may hold any byte but '/' and NUL.
        out += tstrings::escapeControls(finding.file.empty() ? report.cfgPath : finding.file);
        if (finding.line != 0) {
            out += ':';
            out += std::to_string(finding.line);
        }
        out += finding.kind == Finding::Error ? ": error: " : ": warning: ";
        out += tstrings::escapeControls(finding.text);
        out += '\n';
    }
    if (report.omittedErrors + report.omittedWarnings != 0) {
        out += tstrings::escapeControls(report.cfgPath) +
               ": note: " + std::to_string(report.omittedErrors + report.omittedWarnings) +
               " more findings not shown\n";
    }
    const size_t errors = report.count(Finding::Error);
    const size_t warnings = report.count(Finding::Warning);
    out += std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") +
           std::to_string(warnings) + (warnings == 1 ? " warning\n" : " warnings\n");
    return out;
}

}  // namespace checkbundle
