// Walks a bundle for Mach-O files and JARs, and says what each would make the notary reject.
#include "NotarizationCheck.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "ByteSource.h"
#include "FolderWalk.h"
#include "InfoPlist.h"
#include "MachOFile.h"
#include "ZipArchive.h"

namespace checkbundle {

namespace {

namespace fs = std::filesystem;

constexpr size_t kFindingLimit = 10000;
constexpr uint64_t kMaxPlistBytes = 1 << 20;

bool isBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

// A file of the bundle itself, not a link that may lead out of it.
bool isOwnFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// LSMinimumSystemVersion of the bundle's Info.plist, 0 when it gives none.
uint32_t minimumSystemVersion(const std::string& root) {
    const std::string path = root + "/Contents/Info.plist";
    if (!isOwnFile(path)) {
        return 0;
    }
    const FileBytes plist(path);
    std::string xml;
    if (!plist.isOpen() || plist.size() > kMaxPlistBytes || !plist.read(0, plist.size(), xml)) {
        return 0;
    }
    const InfoPlist::Value given = InfoPlist(xml).valueOf("LSMinimumSystemVersion");
    if (given.kind != InfoPlist::Value::String) {
        return 0;
    }
    std::string value = given.text;
    value.erase(value.begin(), std::find_if_not(value.begin(), value.end(), isBlank));
    while (!value.empty() && isBlank(value.back())) {
        value.pop_back();
    }
    return MachOFile::parseVersion(value);
}

bool isLoadable(uint32_t fileType) {
    return fileType == macho::kDylib || fileType == macho::kBundle;
}

// Object files, debug symbols and the like are not code the system runs or signs.
bool isCode(uint32_t fileType) {
    return fileType == macho::kExecute || isLoadable(fileType) || fileType == macho::kDylinker ||
           fileType == macho::kKextBundle;
}

class Pass {
  public:
    Pass(const std::string& root, const std::string& launcherPath) : root(root) {
        minimum = minimumSystemVersion(root);
        // A missing launcher or one that links elsewhere is the checker's finding already.
        if (!isOwnFile(launcherPath)) {
            return;
        }
        const FileBytes bytes(launcherPath);
        std::string error;
        if (!bytes.isOpen() || !launcher.read(bytes, error)) {
            add(launcherPath, Finding::Error,
                "the launcher is not a Mach-O executable, so it cannot run on macOS");
            return;
        }
        for (const MachOSlice& slice : launcher.slices) {
            launcherCpus.insert(slice.cpuType);
            if (launcherTeam.empty() && !(slice.flags & macho::kFlagAdhoc)) {
                launcherTeam = slice.teamId;
            }
            const InfoPlist::Value key =
                InfoPlist(slice.entitlements)
                    .valueOf("com.apple.security.cs.disable-library-validation");
            libraryValidationOff = libraryValidationOff ||
                                   (key.kind == InfoPlist::Value::Other && key.text == "<true/>");
        }
    }

    // With the main walk's bounds: one open folder per level and no more levels than its
    // limit, so that neither a deep tree nor few file descriptors stop it without a word.
    void walk() {
        struct Visitor : FolderVisitor {
            explicit Visitor(Pass& pass) : pass(pass) {}
            void onEntry(const std::string& path, const struct stat& info) override {
                if (S_ISREG(info.st_mode)) {
                    pass.checkFile(path);
                }
            }
            void onProblem(const std::string& path, const std::string& why) override {
                pass.add(path, Finding::Warning, "not walked for notarization: " + why);
            }
            Pass& pass;
        } visitor(*this);
        walkFolder(root, visitor);
    }

    NotarizationFindings result() {
        std::stable_sort(found.findings.begin(), found.findings.end(),
                         [](const Finding& a, const Finding& b) { return a.file < b.file; });
        return std::move(found);
    }

  private:
    void checkFile(const std::string& path) {
        const FileBytes bytes(path);
        std::string head;
        if (!bytes.isOpen() || !bytes.read(0, std::min<uint64_t>(8, bytes.size()), head)) {
            return;
        }
        if (MachOFile::looksLikeMachO(head)) {
            checkMachO(bytes, path);
        }
        // The JVM opens a JAR by its end record, wherever the archive starts.
        const std::string appDir = root + "/Contents/app/";
        if (path.compare(0, appDir.size(), appDir) == 0 &&
            (ZipArchive::looksLikeZip(head) || ZipArchive::endsLikeZip(bytes))) {
            checkArchive(bytes, path);
        }
    }

    void add(const std::string& file, Finding::Kind kind, std::string text) {
        size_t& kept = kind == Finding::Error ? errors : warnings;
        if (kept < kFindingLimit) {
            found.findings.push_back({0, kind, std::move(text), file});
            ++kept;
        } else {
            ++(kind == Finding::Error ? found.omittedErrors : found.omittedWarnings);
        }
    }

    void checkArchive(const ByteSource& bytes, const std::string& path) {
        ZipArchive zip(bytes);
        std::string error;
        if (zip.open(error)) {
            std::string head;
            for (const ZipArchive::Entry& entry : zip.entries()) {
                if (!entry.name.empty() && entry.name.back() == '/') {
                    continue;
                }
                if (!zip.extract(entry, 8, head, error)) {
                    break;
                }
                if (!MachOFile::looksLikeMachO(head)) {
                    continue;
                }
                // Read as it inflates; said only once the whole entry proves as declared.
                const ZipArchive::EntryBytes content(zip, entry);
                MachOFile file;
                std::string readError;
                const bool read = file.read(content, readError);
                if (!content.finish(error)) {
                    break;
                }
                report(file, read, readError, path + "!/" + entry.name);
            }
        }
        if (!error.empty()) {
            add(path, Finding::Warning,
                "not read as a ZIP archive: " + error + "; no native library inside it is checked");
        }
    }

    void checkMachO(const ByteSource& bytes, const std::string& path) {
        MachOFile file;
        std::string error;
        const bool read = file.read(bytes, error);
        report(file, read, error, path);
    }

    void report(const MachOFile& file, bool read, const std::string& error,
                const std::string& path) {
        if (!read) {
            add(path, Finding::Warning, "starts as a Mach-O file but cannot be read: " + error);
            return;
        }
        // Each text with the slices it is true of, in the order first found.
        std::vector<std::pair<Finding::Kind, std::string>> order;
        std::map<std::pair<Finding::Kind, std::string>, std::vector<std::string>> cpus;
        bool loadable = false;
        bool code = false;
        std::set<uint32_t> fileCpus;
        for (const MachOSlice& slice : file.slices) {
            fileCpus.insert(slice.cpuType);
            loadable = loadable || isLoadable(slice.fileType);
            code = code || isCode(slice.fileType);
            for (auto& finding : sliceFindings(slice)) {
                std::vector<std::string>& names = cpus[finding];
                if (names.empty()) {
                    order.push_back(finding);
                }
                names.push_back(MachOFile::cpuName(slice.cpuType));
            }
        }
        for (const auto& finding : order) {
            const std::vector<std::string>& names = cpus[finding];
            std::string text = finding.second;
            if (names.size() != file.slices.size()) {
                text += " (";
                for (size_t i = 0; i < names.size(); ++i) {
                    text += (i == 0 ? "" : ", ") + names[i];
                }
                text += names.size() == 1 ? " slice)" : " slices)";
            }
            add(path, finding.first, text);
        }
        if (loadable) {
            for (const uint32_t cpu : launcherCpus) {
                if (fileCpus.count(cpu) == 0) {
                    add(path, Finding::Warning,
                        "no " + MachOFile::cpuName(cpu) +
                            " slice: it cannot load into the launcher's " +
                            MachOFile::cpuName(cpu) + " process");
                }
            }
        }
    }

    std::vector<std::pair<Finding::Kind, std::string>> sliceFindings(const MachOSlice& slice) {
        std::vector<std::pair<Finding::Kind, std::string>> out;
        if (!isCode(slice.fileType)) {
            return out;
        }
        auto error = [&out](std::string text) {
            out.emplace_back(Finding::Error, std::move(text));
        };
        if (minimum != 0 && slice.minMacOS > minimum) {
            error("needs macOS " + MachOFile::versionText(slice.minMacOS) +
                  ", newer than LSMinimumSystemVersion " + MachOFile::versionText(minimum));
        }
        if (!slice.signature) {
            error("not signed");
            return out;
        }
        if (!slice.signatureProblem.empty()) {
            error("code signature cannot be read: " + slice.signatureProblem);
            return out;
        }
        const bool adhoc = (slice.flags & macho::kFlagAdhoc) != 0;
        if (adhoc) {
            error("ad hoc signature: notarization needs a Developer ID signature");
        } else if (!slice.cms) {
            error(
                "no CMS signature in the code signature: notarization needs a Developer ID "
                "signature");
        } else if (!slice.timestamp) {
            error("no secure timestamp: sign with codesign --timestamp");
        }
        if (slice.fileType == macho::kExecute && !(slice.flags & macho::kFlagRuntime)) {
            error(
                "no hardened runtime, which notarization needs on an executable: sign with "
                "codesign --options runtime");
        }
        if (!adhoc && isLoadable(slice.fileType) && !launcherTeam.empty() &&
            !slice.teamId.empty() && slice.teamId != launcherTeam) {
            if (libraryValidationOff) {
                out.emplace_back(Finding::Warning,
                                 "Team ID " + slice.teamId + " differs from the launcher's " +
                                     launcherTeam +
                                     "; it loads only because the launcher's entitlements "
                                     "disable library validation");
            } else {
                error("Team ID " + slice.teamId + " differs from the launcher's " + launcherTeam +
                      ": library validation refuses to load it, since the launcher's "
                      "entitlements lack com.apple.security.cs.disable-library-validation");
            }
        }
        return out;
    }

    const std::string root;
    uint32_t minimum = 0;
    MachOFile launcher;
    std::set<uint32_t> launcherCpus;
    std::string launcherTeam;
    bool libraryValidationOff = false;
    NotarizationFindings found;
    size_t errors = 0;
    size_t warnings = 0;
};

}  // namespace

NotarizationFindings checkNotarization(const std::string& root, const std::string& launcher) {
    Pass pass(root, launcher);
    pass.walk();
    return pass.result();
}

}  // namespace checkbundle
