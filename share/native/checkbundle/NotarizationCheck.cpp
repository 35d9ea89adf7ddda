// Walks a bundle for Mach-O files and JARs, and says what each would make the notary reject.
#include "NotarizationCheck.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "ByteSource.h"
#include "InfoPlist.h"
#include "MachOFile.h"
#include "SignatureCheck.h"
#include "ZipArchive.h"

namespace checkbundle {

namespace {

namespace fs = std::filesystem;

// Applied to errors and warnings separately, so a flood of warnings cannot crowd out an error.
constexpr size_t kFindingLimit = 10000;
// 1 MiB, or 1048576 bytes. A larger Info.plist is treated like one that gives no minimum version.
constexpr uint64_t kMaxPlistBytes = 1 << 20;

bool isBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

// A file of the bundle itself, not a link that may lead out of it.
bool isOwnFile(const std::string& path) {
    // symlink_status looks at the link itself, not its target. The error_code form does not throw:
    // a missing path gives a status that is not a regular file, hence false.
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
    // A key that is absent or holds something other than a string ends as 0, which switches off
    // the version comparison in sliceFindings.
    if (given.kind != InfoPlist::Value::String) {
        return 0;
    }
    std::string value = given.text;
    // parseVersion takes nothing but dot-separated numbers, so blanks around the value have to go
    // first: " 11.0\n" becomes "11.0" and then 0x000b0000. A value of blanks alone becomes empty
    // and gives 0.
    value.erase(value.begin(), std::find_if_not(value.begin(), value.end(), isBlank));
    while (!value.empty() && isBlank(value.back())) {
        value.pop_back();
    }
    return MachOFile::parseVersion(value);
}

// The types that get loaded into another program's process. Only these are compared with the
// launcher's Team ID and architectures.
bool isLoadable(uint32_t fileType) {
    return fileType == macho::kDylib || fileType == macho::kBundle;
}

// Object files, debug symbols and the like are not code the system runs or signs.
bool isCode(uint32_t fileType) {
    return fileType == macho::kExecute || isLoadable(fileType) || fileType == macho::kDylinker ||
           fileType == macho::kKextBundle;
}

// One run over one bundle. The constructor gathers what other files are compared with: the minimum
// system version and the launcher's architectures, Team ID and library validation entitlement.
// walk() then adds findings file by file, and result() sorts them and hands them over, so the
// calls belong in that order and result() is called once.
class Pass {
  public:
    Pass(const std::string& root, const std::string& launcherPath)
        : root(root), verifier(verifyOptions()) {
        // Set before the early returns below, so the version comparison still works when the
        // launcher cannot be read.
        minimum = minimumSystemVersion(root);
        // A missing launcher or one that links elsewhere is the checker's finding already.
        if (!isOwnFile(launcherPath)) {
            // launcherCpus and launcherTeam stay empty, which turns off the comparisons with the
            // launcher; the walk still checks each file on its own.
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
            // The first Team ID found on a slice that is not ad hoc signed stands for the whole
            // launcher.
            if (launcherTeam.empty() && !(slice.flags & macho::kFlagAdhoc)) {
                launcherTeam = slice.teamId;
            }
            // Entitlements are an XML property list too, so the Info.plist reader serves for them.
            const InfoPlist::Value key =
                InfoPlist(slice.entitlements)
                    .valueOf("com.apple.security.cs.disable-library-validation");
            // One slice with the key set to true is enough. The value is compared as raw element
            // text, so <false/> or a string "true" does not count.
            libraryValidationOff = libraryValidationOff ||
                                   (key.kind == InfoPlist::Value::Other && key.text == "<true/>");
        }
    }

    void walk() {
        const std::string appDir = root + "/Contents/app/";
        std::error_code ec;
        // Links to directories are not followed by default, which keeps the walk inside the bundle
        // and out of link cycles.
        for (fs::recursive_directory_iterator
                 it(root, fs::directory_options::skip_permission_denied, ec),
             end;
             !ec && it != end; it.increment(ec)) {
            std::error_code statError;
            // The status of the link itself again: a linked file is skipped here and checked only
            // where it really lies.
            if (!fs::is_regular_file(it->symlink_status(statError))) {
                continue;
            }
            const std::string path = it->path().string();
            const FileBytes bytes(path);
            std::string head;
            // A file shorter than eight bytes is read only to its end, so head may be shorter than
            // eight.
            if (!bytes.isOpen() || !bytes.read(0, std::min<uint64_t>(8, bytes.size()), head)) {
                continue;
            }
            if (MachOFile::looksLikeMachO(head)) {
                // Mach-O files count anywhere in the bundle, archives only below Contents/app. The
                // slash that ends appDir keeps a sibling such as Contents/app2 from matching.
                checkMachO(bytes, path);
            } else if (path.compare(0, appDir.size(), appDir) == 0 &&
                       ZipArchive::looksLikeZip(head)) {
                checkArchive(bytes, path);
            }
        }
    }

    NotarizationFindings result() {
        // Directory iteration has no fixed order, so sorting makes the report repeatable. The
        // stable sort keeps each file's findings in the order they were added.
        std::stable_sort(found.findings.begin(), found.findings.end(),
                         [](const Finding& a, const Finding& b) { return a.file < b.file; });
        // A member is not moved implicitly on return, hence the std::move; it leaves this object
        // without its findings.
        return std::move(found);
    }

  private:
    void add(const std::string& file, Finding::Kind kind, std::string text) {
        // A reference, so the increment below reaches the member counter of this kind. The 10001st
        // error is only counted in omittedErrors, while warnings are still kept up to their own
        // limit.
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
            std::string content;
            for (const ZipArchive::Entry& entry : zip.entries()) {
                // A name ending in a slash is a folder entry and has no content to look at.
                if (!entry.name.empty() && entry.name.back() == '/') {
                    continue;
                }
                // The first eight bytes decide whether an entry matters, so only Mach-O entries
                // are extracted whole.
                if (!zip.extract(entry, 8, head, error)) {
                    break;
                }
                if (!MachOFile::looksLikeMachO(head)) {
                    continue;
                }
                if (!zip.extract(entry, entry.size, content, error)) {
                    break;
                }
                checkMachO(MemoryBytes(content), path + "!/" + entry.name);
                error.clear();
            }
        }
        if (!error.empty()) {
            add(path, Finding::Warning,
                "not read as a ZIP archive: " + error + "; no native library inside it is checked");
        }
    }

    // Checks one file, from disk or from an archive entry. Findings are gathered per slice, merged
    // when their kind and text agree, and added once each with the architectures they apply to.
    void checkMachO(const ByteSource& bytes, const std::string& path) {
        MachOFile file;
        std::string error;
        if (!file.read(bytes, error)) {
            add(path, Finding::Warning, "starts as a Mach-O file but cannot be read: " + error);
            return;
        }
        // Each text with the slices it is true of, in the order first found.
        std::vector<std::pair<Finding::Kind, std::string>> order;
        // With an unsigned x86_64 slice and a signed arm64 one, the text becomes "not signed
        // (x86_64 slice)"; with both unsigned it stays plain "not signed".
        std::map<std::pair<Finding::Kind, std::string>, std::vector<std::string>> cpus;
        bool loadable = false;
        bool code = false;
        std::set<uint32_t> fileCpus;
        // The signature verified as --verify verifies a single file: the bundle's Info.plist and
        // seal are --verify's to check.
        BundleFiles bound;
        bound.unknown = true;
        // verdicts[i] is read as the verdict on file.slices[i] below, so the two must match in
        // length and order.
        const std::vector<SliceVerdict> verdicts = verifier.verifySlices(bytes, file, bound);
        for (size_t i = 0; i < file.slices.size(); ++i) {
            const MachOSlice& slice = file.slices[i];
            fileCpus.insert(slice.cpuType);
            loadable = loadable || isLoadable(slice.fileType);
            code = code || isCode(slice.fileType);
            std::vector<std::pair<Finding::Kind, std::string>> found = sliceFindings(slice);
            if (isCode(slice.fileType) && slice.signature && slice.signatureProblem.empty()) {
                // The two prefixes below are matched against the verifier's own wording. If that
                // wording changes, the same problem is reported twice.
                for (const std::string& problem : verdicts[i].problems) {
                    // Those the preflight reports in its own words.
                    if (problem.rfind("code signature cannot be read", 0) != 0 &&
                        problem.rfind("no CMS signature", 0) != 0) {
                        found.emplace_back(Finding::Error, problem);
                    }
                }
            }
            for (auto& finding : found) {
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
        // An executable runs in a process of its own, so only loadable files need the launcher's
        // architectures. With a launcher for arm64 and x86_64, an arm64-only library gets one
        // warning, for x86_64.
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
        // Versions are packed with the major number highest, so they compare as plain integers:
        // 11.0 is 0x000b0000, above 10.15.7 at 0x000a0f07. A slice that gives no version holds 0
        // and never exceeds the minimum.
        if (minimum != 0 && slice.minMacOS > minimum) {
            error("needs macOS " + MachOFile::versionText(slice.minMacOS) +
                  ", newer than LSMinimumSystemVersion " + MachOFile::versionText(minimum));
        }
        if (!slice.signature) {
            // Without a readable signature the flags, Team ID and CMS fields are empty, and the
            // checks below would only add misleading errors.
            error("not signed");
            return out;
        }
        if (!slice.signatureProblem.empty()) {
            error("code signature cannot be read: " + slice.signatureProblem);
            return out;
        }
        const bool adhoc = (slice.flags & macho::kFlagAdhoc) != 0;
        // At most one of these three is reported, since each makes the next pointless: an ad hoc
        // signature has no CMS signature, and without one there is no timestamp.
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
        // Both Team IDs must be known to be compared. An ad hoc slice is left out because it
        // already has its error above.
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

    // Static because it runs in the constructor's initializer list, before most members exist. The
    // time is taken once, so every file is judged against the same moment.
    static VerifyOptions verifyOptions() {
        VerifyOptions options;
        options.developerIdOnly = true;
        options.now = static_cast<int64_t>(std::time(nullptr));
        return options;
    }

    const std::string root;
    const SignatureCheck verifier;
    // 0 means no minimum is known, and no slice is compared with it.
    uint32_t minimum = 0;
    MachOFile launcher;
    std::set<uint32_t> launcherCpus;
    std::string launcherTeam;
    bool libraryValidationOff = false;
    NotarizationFindings found;
    // Findings kept so far of each kind, never above kFindingLimit; the omitted ones are counted
    // in found.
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
