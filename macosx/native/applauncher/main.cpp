// Entry point of the launcher executable that sits in a bundle's Contents/MacOS directory.
#include "AppLauncher.h"
#include "ErrorHandling.h"
#include "FileUtils.h"
#include "JvmLauncher.h"
#include "SysInfo.h"
#include "app.h"
#include "tstrings.h"

namespace {

// The one Jvm of the process. It is never freed: a later entry of main launches it again.
Jvm* jvmLauncher = nullptr;

// Whether `name` is `expected` without regard to ASCII case, as macOS file systems usually are.
bool sameFolderName(const std::string& name, const char* expected) {
    return tstrings::equals(name, expected, tstrings::IGNORE_CASE);
}

// The folder that holds Contents in `<root>/Contents/MacOS/<name>`, or throws. The path is the
// fully resolved one, so nothing but '/' separates its folders.
std::string bundleRoot(const std::string& launcherPath) {
    const std::string macosDir = FileUtils::posixDirname(launcherPath);
    const std::string contentsDir = FileUtils::posixDirname(macosDir);
    const std::string rootDir = FileUtils::posixDirname(contentsDir);
    if (launcherPath.empty() || launcherPath[0] != '/' ||
        FileUtils::posixBasename(launcherPath).empty() ||
        !sameFolderName(FileUtils::posixBasename(macosDir), "MacOS") ||
        !sameFolderName(FileUtils::posixBasename(contentsDir), "Contents") ||
        FileUtils::posixBasename(rootDir).empty()) {
        throw makeException(
            tstrings::any() << "The launcher \"" << launcherPath
                            << "\" is not in the Contents/MacOS folder of an application bundle",
            TW_SOURCE_CODE_POS);
    }
    // ':' separates the entries of the class path and of DYLD_LIBRARY_PATH built from the
    // bundle's folders: one entry would become two, one of them relative.
    if (rootDir.find(FileUtils::pathSeparator) != std::string::npos) {
        throw makeException(tstrings::any() << "The bundle path \"" << rootDir
                                            << "\" holds ':', which separates path list entries",
                            TW_SOURCE_CODE_POS);
    }
    return rootDir;
}

void initJvmLauncher() {
    const std::string launcherPath = SysInfo::getProcessModulePath();
    const std::string rootDir = bundleRoot(launcherPath);

    {
        AppLauncher appLauncher;
        appLauncher.rootDir = rootDir;
        for (const char* candidate : BundleLayout::jvmLibCandidates) {
            appLauncher.jvmLibCandidates.push_back(candidate);
        }
        // The root neither ends with '/' nor with a backslash that a portable join would drop.
        appLauncher.appDir = rootDir + "/" + BundleLayout::appDir;
        appLauncher.libEnvVariableName = "DYLD_LIBRARY_PATH";
        appLauncher.defaultRuntimeDir = rootDir + "/" + BundleLayout::runtimeDir;

        // Stored before the launch starts, so that an entry of main during the launch finds it.
        jvmLauncher = appLauncher.createJvmLauncher();
    }

    jvmLauncher->launch();
}

void launchJvm() { jvmLauncher->launch(); }

}  // namespace

int main(int argc, char* argv[]) {
    if (jvmLauncher != nullptr) {
        // The runtime's launcher library enters main again to run the JVM on a new thread.
        return app::launch(std::nothrow, launchJvm, nullptr);
    }
    SysInfo::argc = argc;
    SysInfo::argv = argv;
    return app::launch(std::nothrow, initJvmLauncher, nullptr);
}
