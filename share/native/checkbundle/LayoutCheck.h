// The bundle's layout as the launcher finds it: the executables of Contents/MacOS and the one
// Info.plist names, each a file the launcher can find its bundle from, and the links of the bundle
// that leave it or lead nowhere.
#ifndef SHARE_NATIVE_CHECKBUNDLE_LAYOUTCHECK_H_
#define SHARE_NATIVE_CHECKBUNDLE_LAYOUTCHECK_H_

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Findings.h"

namespace checkbundle {

// The files in Contents/MacOS, links included, without folders and hidden files, sorted.
std::vector<std::string> macosFiles(const std::filesystem::path& root);

// The main executable's file name: CFBundleExecutable, else the one file in Contents/MacOS, else
// "" when several files there have a configuration each, to be checked one by one. Throws
// NotABundle (BundleChecker.h) when there is no telling which file is the launcher.
std::string executableName(const std::filesystem::path& root, const std::string& appDir,
                           Findings& findings);

// The launcher `exe` of the bundle at `rootDir`: a regular file, and no link that makes the
// launcher look for another bundle or another configuration. Findings about `findings.file`.
void checkExecutable(const std::string& rootDir, const std::string& exe, Findings& findings);

// Walks the whole bundle for links that lead out of it or nowhere, and adds them in the order of
// their paths; links at the `launchers` paths that lead somewhere are checkExecutable's.
void checkLinks(const std::string& rootDir, const std::set<std::string>& launchers,
                Findings& findings);

}  // namespace checkbundle

#endif  // SHARE_NATIVE_CHECKBUNDLE_LAYOUTCHECK_H_
