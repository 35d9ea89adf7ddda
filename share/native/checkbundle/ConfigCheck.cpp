// A line observer beside the launcher's parser, then checks of the values it loaded, expanded as
// the launcher expands them.
#include "ConfigCheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "AppLauncher.h"
#include "CfgFile.h"
#include "ClassPathCheck.h"
#include "ErrorHandling.h"
#include "FileUtils.h"
#include "FolderWalk.h"
#include "RuntimeCheck.h"
#include "Suggestion.h"
#include "tstrings.h"

namespace checkbundle {

namespace {

namespace fs = std::filesystem;

typedef CfgFile::SectionId SectionId;
typedef CfgFile::PropertyId PropertyId;
typedef CfgFile::Line Line;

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

// The values of a loaded file, expanded as the launcher expands them, and what they name.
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
        checkRuntimeValue(sections[SectionName::Application]);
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
        } else if (isElsewhere(path)) {
            warnElsewhere(value, path);
        }
    }

    // Whether an absolute path, as written once expanded, leads out of the bundle to a place
    // that the user's Mac may well not have: "$ROOTDIR/../lib.jar" does, "$APPDIR/lib" does not.
    // The temporary folders and devices that every Mac has are not the packager's files.
    bool isElsewhere(const std::string& path) const {
        const std::string normal = fs::path(path).lexically_normal().string();
        const auto under = [&](const std::string& folder) {
            return normal == folder || tstrings::startsWith(normal, folder + "/");
        };
        return !under(root) && normal != "/tmp" && normal != "/private/tmp" &&
               normal != "/var/tmp" && !tstrings::startsWith(normal, "/dev/");
    }

    void warnElsewhere(const Value& value, const std::string& path) {
        warn(value.line, std::string(value.property.str()) + " names " + inQuotes(path) +
                             ", outside the bundle: the user's Mac will not have it; put it in "
                             "the bundle and name it through $APPDIR or $ROOTDIR");
    }

    // The absolute paths a JVM option names: each part that starts with '/' at the start of the
    // value or after '=' or ':', as in -Djava.library.path=/usr/lib/jni:$APPDIR/lib,
    // -javaagent:/opt/agent.jar=verbose or a value that is a path alone (the argument of the
    // option before it). "//host" after "https:" is part of a URL.
    static std::vector<std::string> optionPaths(const std::string& text) {
        std::vector<std::string> paths;
        for (size_t start = 0; start <= text.size();) {
            const size_t end = std::min(text.find_first_of("=:", start), text.size());
            const std::string part = text.substr(start, end - start);
            if (!part.empty() && part[0] == '/' && part.compare(0, 2, "//") != 0) {
                paths.push_back(part);
            }
            start = end + 1;
        }
        return paths;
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
        for (const PropertyId* main : {&PropertyName::mainclass, &PropertyName::mainmodule}) {
            const std::vector<const Value*> given = valuesOf(values, *main);
            if (!given.empty() && !BundleLayout::isMainName(given.back()->text)) {
                error(given.back()->line,
                      BundleLayout::noMainNameMessage(findings.file, main->str(),
                                                      given.back()->text) +
                          "; the launcher stops with this error before the JVM starts");
            }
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
        checkClassPathValues(values);
    }

    // What the class path holds: the main class where the JVM will look for it, and the
    // Class-Path entries of the JARs on it.
    void checkClassPathValues(const std::vector<Value>& values) {
        ClassPathStart start;
        const std::vector<const Value*> classPath = valuesOf(values, PropertyName::classpath);
        for (const Value* value : classPath) {
            if (hasNul(*value)) {
                return;
            }
            std::vector<std::string> entries;
            tstrings::split(entries, value->text, std::string(1, FileUtils::pathSeparator),
                            tstrings::SPLIT_ALL);
            start.classPath.insert(start.classPath.end(), entries.begin(), entries.end());
        }
        const auto last = [&](const PropertyId& property) -> const Value* {
            const std::vector<const Value*> given = valuesOf(values, property);
            return given.empty() || hasNul(*given.back()) ? nullptr : given.back();
        };
        const Value* mainClass = last(PropertyName::mainclass);
        const Value* mainJar = last(PropertyName::mainjar);
        if (valuesOf(values, PropertyName::mainmodule).empty()) {
            if (mainClass != nullptr && !classPath.empty() &&
                BundleLayout::isMainName(mainClass->text)) {
                start.mainClass = mainClass->text;
                start.mainClassLine = mainClass->line;
            } else if (valuesOf(values, PropertyName::mainclass).empty() && mainJar != nullptr) {
                start.mainJar = mainJar->text;
                start.mainJarLine = mainJar->line;
            }
        }
        checkbundle::checkClassPath(root, start, findings);
    }

    void checkJavaOptions(const SectionId& section, const std::vector<Value>& values) {
        for (const Value* value : valuesOf(values, PropertyName::javaOptions)) {
            if (value->text.empty() && section == SectionName::JavaOptions) {
                warn(value->line, "empty java-options value: the runtime gets an empty argument");
            }
            checkCache(*value);
            // [AppCDSJavaOptions] is kept, not used, by the launcher.
            if (section == SectionName::JavaOptions && !hasNul(*value)) {
                for (const std::string& path : optionPaths(value->text)) {
                    if (isElsewhere(path)) {
                        warnElsewhere(*value, path);
                    }
                }
            }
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

    void checkRuntimeValue(const std::vector<Value>& values) {
        const std::vector<const Value*> given = valuesOf(values, PropertyName::runtime);
        const size_t line = given.empty() ? 0 : given.back()->line;
        const std::string runtimeDir =
            given.empty() ? root + "/" + BundleLayout::runtimeDir : given.back()->text;
        if (!given.empty() && (hasNul(*given.back()) || isRelative(runtimeDir) ||
                               !FileUtils::isFileExists(runtimeDir))) {
            return;  // said already; a relative folder depends on where the app is started
        }
        checkbundle::checkRuntime(runtimeDir, line, launcherPath, findings);
    }

    const std::string root;
    const std::string launcherPath;
    Findings& findings;
    // Every cache file the options name; none counts as a file of the app.
    std::set<std::string> caches;
};

}  // namespace

void checkConfig(const std::string& rootDir, const std::string& exe, Findings& findings) {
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

}  // namespace checkbundle
