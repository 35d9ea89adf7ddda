// Finds the runtime's JVM library as the launcher does, and reads the processor architectures of it
// and of the launcher.
#include "RuntimeCheck.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "AppLauncher.h"
#include "ByteSource.h"
#include "FileUtils.h"
#include "MachOFile.h"
#include "RegularFile.h"
#include "tstrings.h"

namespace checkbundle {

namespace {

namespace fs = std::filesystem;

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

}  // namespace

void checkRuntime(const std::string& runtimeDir, size_t line, const std::string& launcherPath,
                  Findings& findings) {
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
        std::string text = "Failed to find JVM in \"" + runtimeDir + "\" directory. Looked for ";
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
        findings.add(line, Finding::Error, text);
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
        findings.add(line, Finding::Warning,
                     "the runtime has no default class-data archive (lib/server/classes.jsa in " +
                         inQuotes(home) +
                         "): every start loads the JDK's classes from scratch; make the "
                         "runtime with jlink --generate-cds-archive");
    }

    const std::set<std::string> launcherArchs = architectures(launcherPath);
    const std::set<std::string> runtimeArchs = architectures(lib);
    if (!launcherArchs.empty() && !runtimeArchs.empty() &&
        std::none_of(launcherArchs.begin(), launcherArchs.end(),
                     [&](const std::string& arch) { return runtimeArchs.count(arch) != 0; })) {
        findings.add(line, Finding::Warning,
                     "the runtime is " + joined(runtimeArchs) + " (" + inQuotes(lib) +
                         ") but the launcher is " + joined(launcherArchs));
    }
}

}  // namespace checkbundle
