// The bundle checker: reads a bundle as the launcher does and says what will go wrong, one family
// of checks after another, in the order the findings keep.
#include "BundleChecker.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>

#include "AppLauncher.h"
#include "ConfigCheck.h"
#include "FileUtils.h"
#include "LayoutCheck.h"
#include "NotarizationCheck.h"
#include "tstrings.h"

namespace checkbundle {

namespace fs = std::filesystem;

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
        checkExecutable(rootDir, exe, findings);
        checkConfig(rootDir, exe, findings);
    }
    findings.file = report.cfgPath;
    checkLinks(rootDir, launchers, findings);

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
