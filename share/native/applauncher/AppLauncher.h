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

#endif  // SHARE_NATIVE_APPLAUNCHER_APPLAUNCHER_H_
