// Turns the bundle layout and its configuration file into a ready-to-launch `Jvm`.
#ifndef SHARE_NATIVE_APPLAUNCHER_APPLAUNCHER_H_
#define SHARE_NATIVE_APPLAUNCHER_APPLAUNCHER_H_

#include <string>
#include <vector>

class Jvm;

class AppLauncher {
  public:
    // Takes the executable path and the command-line arguments from the running process.
    AppLauncher();

    // Whether the variable named `libEnvVariableName` already lists `appDir` as one entry.
    bool libEnvVariableContainsAppDir() const;

    // A new Jvm for the configuration in `appDir`; the caller owns it. For the executable
    // /A/Demo.app/Contents/MacOS/Demo the configuration is `appDir` + "/Demo.cfg".
    Jvm* createJvmLauncher() const;

    // createJvmLauncher, then launch and delete that Jvm.
    void launch() const;

    std::vector<std::string> commandArgs;
    std::string executablePath;
    std::string defaultRuntimeDir;
    std::string appDir;
    std::string libEnvVariableName;
    std::string rootDir;
    std::vector<std::string> jvmLibCandidates;
};

// Where a bundle keeps its parts: what the launcher reads, and what a tool that checks a bundle
// must read the same way.
namespace BundleLayout {

// Relative to the bundle root.
inline constexpr const char appDir[] = "Contents/app";
inline constexpr const char runtimeDir[] = "Contents/runtime";

// Relative to a runtime folder, in the order they are tried.
inline constexpr const char* const jvmLibCandidates[] = {"Contents/Home/lib/libjli.dylib",
                                                         "Contents/Home/lib/jli/libjli.dylib"};

// The configuration file of an executable, named after it, in `appDir`; only '/' separates
// folders in the executable's path:
//   configFilePath("/A/Demo.app/Contents/app", "/A/Demo.app/Contents/MacOS/My\\App")
//   == "/A/Demo.app/Contents/app/My\\App.cfg".
std::string configFilePath(const std::string& appDir, const std::string& executablePath);

// The launcher's refusal of a configuration without app.mainclass, app.mainjar or app.mainmodule,
// which a checker repeats word for word.
std::string nothingToStartMessage(const std::string& cfgFilePath);

// Whether the last value of app.mainclass or app.mainmodule can name what to start: not empty,
// and not starting with '-' or a blank, which the runtime takes for one of its own options
// ("-version" prints the version and exits 0) or finds no class for.
inline bool isMainName(const std::string& value) {
    return !value.empty() && value[0] != '-' && value[0] != ' ' && value[0] != '\t';
}

// The launcher's refusal of such a value, which a checker repeats word for word.
std::string noMainNameMessage(const std::string& cfgFilePath, const std::string& property,
                              const std::string& value);

}  // namespace BundleLayout

#endif  // SHARE_NATIVE_APPLAUNCHER_APPLAUNCHER_H_
