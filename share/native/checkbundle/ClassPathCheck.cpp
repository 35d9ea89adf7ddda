// A walk of the JARs and folders the JVM's class loader would open, each JAR read through its
// central directory and its manifest, never past the bundle.
#include "ClassPathCheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <set>

#include "ByteSource.h"
#include "FolderWalk.h"
#include "JarManifest.h"
#include "Suggestion.h"
#include "ZipArchive.h"

namespace checkbundle {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMaxManifest = 1u << 20;
const char kManifestName[] = "META-INF/MANIFEST.MF";

bool sameLetters(const std::string& a, const char* b) {
    const std::string_view other(b);
    return a.size() == other.size() &&
           std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Classes the runtime's own modules hold are found there, not on the class path.
bool inRuntime(const std::string& name) {
    for (const char* prefix :
         {"java.", "javax.", "jdk.", "sun.", "com.sun.", "org.w3c.", "org.xml.", "org.ietf."}) {
        if (name.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

int hexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// "%20" as the byte it stands for, as the JVM decodes a file URL's path.
std::string urlDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
            hexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Where the JVM looks for a Class-Path entry of a JAR in `folder`: the entry is a URL relative to
// the JAR's own, so "../" climbs, "%20" is a space and "/x.jar" or "file:/x.jar" is absolute; an
// entry ending in '/' is a folder. False for a URL of another scheme ("http://host/x.jar"), which
// the JVM passes over.
bool resolve(const std::string& folder, std::string entry, std::string& path, bool& isFolder) {
    entry = entry.substr(0, entry.find('#'));
    const size_t colon = entry.find(':');
    const size_t slash = entry.find('/');
    if (colon != std::string::npos && colon > 0 && (slash == std::string::npos || colon < slash) &&
        std::isalpha(static_cast<unsigned char>(entry[0])) &&
        std::all_of(entry.begin(), entry.begin() + colon, [](char ch) {
            return std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '-' ||
                   ch == '.';
        })) {
        if (!sameLetters(entry.substr(0, colon), "file")) {
            return false;
        }
        entry = entry.substr(colon + 1);
    }
    std::string decoded = urlDecoded(entry);
    if (decoded.empty()) {
        return false;
    }
    isFolder = decoded.back() == '/';
    if (decoded.compare(0, 2, "//") == 0 && decoded.compare(0, 3, "///") != 0) {
        path = decoded;  // a file on another machine
        return true;
    }
    if (decoded[0] != '/') {
        decoded = folder + "/" + decoded;
    }
    path = fs::path(decoded).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return true;
}

class Search {
  public:
    Search(const std::string& root, Findings& findings, const std::string& mainClass)
        : nearest(mainClass, '.'), root(root), findings(findings) {
        if (!mainClass.empty()) {
            std::string entry = mainClass;
            std::replace(entry.begin(), entry.end(), '.', '/');
            wanted = entry + ".class";
        }
    }

    // An entry of app.classpath: a JAR, a folder or "folder/*", the JARs in it.
    void configEntry(const std::string& entry) {
        if (entry.empty() || entry[0] != '/') {
            complete = false;  // taken against the working directory
            return;
        }
        if (endsWith(entry, "/*")) {
            const std::string dir = entry.substr(0, entry.size() - 2);
            if (!inside(dir)) {
                complete = false;
                return;
            }
            std::vector<std::string> jars;
            std::error_code ec;
            for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string name = it->path().filename().string();
                if (endsWith(name, ".jar") || endsWith(name, ".JAR")) {
                    jars.push_back(it->path().string());
                    if (jars.size() > kMaxClassPathJars) {
                        break;
                    }
                }
            }
            std::sort(jars.begin(), jars.end());
            for (const std::string& jar : jars) {
                addJar(jar);
            }
            return;
        }
        if (!inside(entry)) {
            complete = false;
            return;
        }
        struct stat info;
        if (::stat(entry.c_str(), &info) != 0) {
            return;  // said already; the JVM passes over it
        }
        if (S_ISDIR(info.st_mode)) {
            folder(entry);
        } else {
            addJar(entry);
        }
    }

    // Each path once, and only so many that the JARs past the limit are not kept waiting.
    void addJar(const std::string& path) {
        if (queued.size() >= 2 * kMaxClassPathJars) {
            complete = false;
        } else if (queued.insert(path).second) {
            queue.push_back(path);
        }
    }

    void run() {
        while (!queue.empty()) {
            const std::string path = queue.front();
            queue.pop_front();
            readJar(path);
        }
        // A JAR of the same name on the class path is the one meant: a bundle made by copying
        // the JARs a manifest names into one folder has it there, and loses no class.
        std::set<std::string> names;
        for (const std::string& jar : visited) {
            names.insert(fs::path(jar).filename().string());
        }
        for (const Missing& entry : missing) {
            if (names.count(fs::path(entry.path).filename().string()) == 0) {
                warnOnce(entry.jar, "Class-Path entry " + inQuotes(entry.entry) +
                                        " of its manifest names " + inQuotes(entry.path) +
                                        ", which does not exist: the JVM passes over it");
            }
        }
    }

    bool found = false;
    bool complete = true;   // every place the JVM looks was read
    size_t placesRead = 0;  // JARs and folders
    NearestName nearest;

    // A JAR of the bundle's app folder that holds the class, though the JVM does not look in it:
    // "" when there is none (at most kMaxClassPathJars are read).
    std::string holderElsewhere(const std::string& appDir) {
        struct Visitor : FolderVisitor {
            void onEntry(const std::string& path, const struct stat& info) override {
                if (S_ISREG(info.st_mode) && endsWith(path, ".jar") &&
                    jars.size() < kMaxClassPathJars) {
                    jars.push_back(path);
                }
            }
            void onProblem(const std::string&, const std::string&) override {}
            std::vector<std::string> jars;
        } visitor;
        walkFolder(appDir, visitor);
        for (const std::string& jar : visitor.jars) {
            if (visited.count(jar) != 0) {
                continue;
            }
            const FileBytes bytes(jar);
            ZipArchive zip(bytes);
            std::string error;
            if (bytes.isOpen() && zip.open(error) &&
                std::any_of(zip.entries().begin(), zip.entries().end(),
                            [&](const ZipArchive::Entry& entry) { return entry.name == wanted; })) {
                return jar;
            }
        }
        return std::string();
    }

  private:
    bool inside(const std::string& path) const {
        const std::string normal = fs::path(path).lexically_normal().string();
        return normal == root || normal.rfind(root + "/", 0) == 0;
    }

    // Where the path leads once its links are followed, or "" when that is not in the bundle.
    std::string real(const std::string& path) {
        std::error_code ec;
        const std::string canonical = fs::canonical(path, ec).string();
        if (ec || !inside(canonical)) {
            complete = false;  // a link out of the bundle is said by the walk of its links
            return std::string();
        }
        return canonical;
    }

    void folder(const std::string& dir) {
        if (wanted.empty()) {
            return;
        }
        const std::string canonical = real(dir);
        const std::string file = canonical + "/" + wanted;
        struct stat info;
        placesRead += canonical.empty() ? 0 : 1;
        if (!canonical.empty() && ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            !real(file).empty()) {
            found = true;
        }
    }

    void warnOnce(const std::string& file, std::string text) {
        for (const Finding& finding : findings.list) {
            if (finding.file == file && finding.text == text) {
                return;  // the same JAR on the class path of another launcher
            }
        }
        findings.add(0, Finding::Warning, std::move(text), file);
    }

    void readJar(const std::string& path) {
        const std::string canonical = real(path);
        if (canonical.empty() || !visited.insert(canonical).second) {
            return;
        }
        struct stat info;
        if (visited.size() > kMaxClassPathJars || ::stat(canonical.c_str(), &info) != 0 ||
            !S_ISREG(info.st_mode)) {
            complete = false;
            return;
        }
        const FileBytes bytes(canonical);
        ZipArchive zip(bytes);
        std::string error;
        if (!bytes.isOpen() || !zip.open(error)) {
            complete = false;
            return;
        }
        ++placesRead;
        const ZipArchive::Entry* manifestEntry = nullptr;
        bool has = false;
        for (const ZipArchive::Entry& entry : zip.entries()) {
            if (sameLetters(entry.name, kManifestName)) {
                manifestEntry = &entry;
            }
            if (wanted.empty() || !endsWith(entry.name, ".class")) {
                continue;
            }
            if (entry.name == wanted || (entry.name.rfind("META-INF/versions/", 0) == 0 &&
                                         endsWith(entry.name, "/" + wanted))) {
                has = true;
            } else if (!found && entry.name.rfind("META-INF/", 0) != 0) {
                std::string name = entry.name.substr(0, entry.name.size() - 6);
                std::replace(name.begin(), name.end(), '/', '.');
                nearest.offer(name);
            }
        }
        JarManifest manifest;
        if (manifestEntry != nullptr) {
            std::string text;
            if (manifestEntry->size > kMaxManifest ||
                !zip.extract(*manifestEntry, kMaxManifest, text, error)) {
                complete = false;
                return;
            }
            if (!manifest.read(text, error)) {
                warnOnce(path, "its " + std::string(kManifestName) +
                                   " cannot be read as the JVM reads it (" + error +
                                   "): the JVM passes over this JAR, its classes and its "
                                   "Class-Path");
                return;
            }
        }
        found = found || has;
        if (const std::string* classPath = manifest.find("Class-Path")) {
            const std::string folderOfJar = fs::path(path).parent_path().string();
            for (const std::string& entry : classPathEntries(*classPath)) {
                if (++entriesSeen > kMaxClassPathEntries) {
                    complete = false;
                    break;
                }
                manifestEntryOf(path, folderOfJar, entry);
            }
        }
    }

    void manifestEntryOf(const std::string& jar, const std::string& folderOfJar,
                         const std::string& entry) {
        std::string path;
        bool isFolder = false;
        if (!resolve(folderOfJar, entry, path, isFolder)) {
            return;
        }
        if (!inside(path)) {
            complete = false;
            warnOnce(jar, "Class-Path entry " + inQuotes(entry) +
                              " of its manifest leads out of "
                              "the bundle, to " +
                              inQuotes(path) +
                              ": the JVM will look for it there on the user's Mac; put it in the "
                              "bundle and name it relative to this JAR");
            return;
        }
        struct stat info;
        if (::stat(path.c_str(), &info) != 0) {
            missing.push_back({jar, entry, path});
            return;
        }
        if (isFolder) {
            folder(path);
        } else {
            addJar(path);
        }
    }

    const std::string root;
    Findings& findings;
    std::string wanted;             // "hello/Main.class"; empty: no class is looked up
    std::set<std::string> visited;  // JARs read, by their real paths
    std::set<std::string> queued;   // paths of JARs to read, as named
    std::deque<std::string> queue;
    size_t entriesSeen = 0;
    struct Missing {
        std::string jar;
        std::string entry;
        std::string path;
    };
    std::vector<Missing> missing;  // said once every JAR is read
};

// The Main-Class of the JAR that -jar starts, or null with the error the JVM stops with;
// `read` tells whether its manifest was read.
const std::string* mainClassOf(const std::string& root, const std::string& jar, size_t line,
                               Findings& findings, JarManifest& manifest, bool& read) {
    read = false;
    std::error_code ec;
    const std::string canonical = fs::canonical(jar, ec).string();
    struct stat info;
    if (ec || canonical.rfind(root + "/", 0) != 0 || ::stat(canonical.c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode)) {
        return nullptr;
    }
    const FileBytes bytes(canonical);
    ZipArchive zip(bytes);
    std::string error;
    if (!bytes.isOpen() || !zip.open(error)) {
        return nullptr;
    }
    const auto entry =
        std::find_if(zip.entries().begin(), zip.entries().end(),
                     [](const ZipArchive::Entry& e) { return sameLetters(e.name, kManifestName); });
    if (entry == zip.entries().end()) {
        findings.add(line, Finding::Error,
                     "app.mainjar " + inQuotes(jar) + " has no " + kManifestName +
                         ": the JVM stops with \"Invalid or corrupt jarfile\"");
        return nullptr;
    }
    std::string text;
    if (entry->size > kMaxManifest || !zip.extract(*entry, kMaxManifest, text, error)) {
        return nullptr;
    }
    if (!manifest.read(text, error)) {
        findings.add(line, Finding::Error,
                     "the manifest of app.mainjar " + inQuotes(jar) +
                         " cannot be read as the JVM reads it (" + error +
                         "): the JVM stops with \"An unexpected error occurred while trying to "
                         "open file\"");
        return nullptr;
    }
    read = true;
    const std::string* mainClass = manifest.find("Main-Class");
    if (mainClass == nullptr || mainClass->find_first_not_of(" \t") == std::string::npos) {
        const std::string& dropped = manifest.droppedLine;
        findings.add(
            line, Finding::Error,
            "app.mainjar " + inQuotes(jar) +
                " has no Main-Class in its manifest: the "
                "JVM stops with \"no main manifest attribute\"" +
                (sameLetters(dropped.substr(0, 11), "Main-Class:")
                     ? "; its last line, " + inQuotes(dropped) + ", has no line end and is not read"
                     : std::string()));
        return nullptr;
    }
    return mainClass;
}

}  // namespace

void checkClassPath(const std::string& rootDir, const ClassPathStart& start, Findings& findings) {
    std::string mainClass;
    size_t line = 0;
    std::string what;
    JarManifest manifest;
    bool jarRead = false;
    // With -jar the JVM takes its classes from the JAR alone, and no -classpath counts.
    const bool startsJar = start.mainClassLine == 0 && start.mainJarLine != 0 &&
                           !start.mainJar.empty() && start.mainJar[0] == '/';
    if (start.mainClassLine != 0) {
        mainClass = start.mainClass;
        std::replace(mainClass.begin(), mainClass.end(), '/', '.');
        line = start.mainClassLine;
        what = "app.mainclass " + inQuotes(start.mainClass) +
               " is in none of the JARs and folders of app.classpath, nor in the JARs their "
               "manifests name";
    } else if (startsJar) {
        const std::string* named =
            mainClassOf(rootDir, start.mainJar, start.mainJarLine, findings, manifest, jarRead);
        if (named != nullptr) {
            const size_t first = named->find_first_not_of(" \t");
            mainClass = named->substr(first, named->find_last_not_of(" \t") - first + 1);
            std::replace(mainClass.begin(), mainClass.end(), '/', '.');
            line = start.mainJarLine;
            what = "Main-Class " + inQuotes(mainClass) + " of app.mainjar " +
                   inQuotes(start.mainJar) + " is neither in it nor in the JARs its manifest names";
        }
    }
    if (inRuntime(mainClass)) {
        mainClass.clear();
    }
    Search search(rootDir, findings, mainClass);
    if (startsJar) {
        // One that the JVM cannot read is said above, not as a JAR passed over.
        if (jarRead) {
            search.addJar(start.mainJar);
        }
    } else {
        for (const std::string& entry : start.classPath) {
            search.configEntry(entry);
        }
    }
    search.run();
    if (!mainClass.empty() && !search.found && search.complete && search.placesRead != 0) {
        const std::string elsewhere = search.holderElsewhere(rootDir + "/Contents/app");
        findings.add(
            line, Finding::Error,
            what + ": the JVM stops with \"Could not find or load main class\"" +
                (elsewhere.empty() ? search.nearest.said()
                                   : "; it is in " + inQuotes(elsewhere) +
                                         ", where the JVM does not look: add it to " +
                                         (startsJar ? "the JAR's Class-Path" : "app.classpath")));
    }
}

}  // namespace checkbundle
