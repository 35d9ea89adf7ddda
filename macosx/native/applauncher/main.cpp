// Entry point of the launcher executable that sits in a bundle's Contents/MacOS directory.
#include "AppLauncher.h"
#include "FileUtils.h"
#include "JvmLauncher.h"
#include "SysInfo.h"
#include "app.h"

namespace {

// The one Jvm of the process. It is never freed: a later entry of main launches it again.
Jvm* jvmLauncher = nullptr;

void initJvmLauncher() {
    const std::string launcherPath = SysInfo::getProcessModulePath();
    // <root>/Contents/MacOS/<name>
    const std::string rootDir =
        FileUtils::dirname(FileUtils::dirname(FileUtils::dirname(launcherPath)));

    {
        AppLauncher appLauncher;
        appLauncher.rootDir = rootDir;
        appLauncher.jvmLibCandidates.push_back("Contents/Home/lib/libjli.dylib");
        appLauncher.jvmLibCandidates.push_back("Contents/Home/lib/jli/libjli.dylib");
        appLauncher.appDir = FileUtils::combinePath(rootDir, "Contents/app");
        appLauncher.libEnvVariableName = "DYLD_LIBRARY_PATH";
        appLauncher.defaultRuntimeDir = FileUtils::combinePath(rootDir, "Contents/runtime");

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
