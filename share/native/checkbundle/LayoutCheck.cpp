// Reads Contents/Info.plist and Contents/MacOS for the launchers, and walks the bundle for links.
#include "LayoutCheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "BundleChecker.h"
#include "FileUtils.h"
#include "FolderWalk.h"
#include "InfoPlist.h"
#include "RegularFile.h"
#include "tstrings.h"

namespace checkbundle {

namespace {

namespace fs = std::filesystem;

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
            return tstrings::trim(value.text, " \t");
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

void checkExecutable(const std::string& rootDir, const std::string& exe, Findings& findings) {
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
}

void checkLinks(const std::string& rootDir, const std::set<std::string>& launchers,
                Findings& findings) {
    const size_t walkFindings = findings.list.size();
    LinkChecker links(rootDir, launchers, findings);
    walkFolder(rootDir, links);
    // In the order of their paths, not of the folders' entries.
    std::stable_sort(findings.list.begin() + walkFindings, findings.list.end(),
                     [](const Finding& a, const Finding& b) { return a.file < b.file; });
}

}  // namespace checkbundle
