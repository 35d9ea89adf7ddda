// Real bundles in temporary directories, and the launcher run in them, for the end-to-end tests.
#ifndef TEST_E2E_BUNDLE_H_
#define TEST_E2E_BUNDLE_H_

#include <filesystem>
#include <string>
#include <vector>

#include "Subprocess.h"
#include "TempDir.h"

namespace e2e {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path);
void writeFile(const fs::path& path, const std::string& text);

// The last line of `text`, without its line feed.
std::string lastLine(const std::string& text);

enum class Runtime {
    Real,     // the jlink'd java.base image
    Fake,     // the recording stand-in
    NoJli,    // a library without JLI_Launch
    DataJli,  // a library whose JLI_Launch is a variable
    Text,     // a text file named libjli.dylib
    Missing,  // no runtime directory at all
};

// A fresh directory, removed with everything in it; `path` is resolved.
struct TempDir {
    testing_support::TempDir dir;
    fs::path path = dir.path();
};

// <parent>/<name>.app with the launcher, its configuration (when given) and a runtime.
struct Bundle {
    Bundle(const fs::path& parent, const std::string& name, const std::string* cfg, Runtime rt);

    fs::path root;
    fs::path exe;
    fs::path appDir;
    fs::path cfgPath;
    fs::path runtimeDir;
};

// No debug output, no inherited library path or JVM options, no stand-in settings.
testing_support::ProcessOptions quietOptions();

// The same for a real JVM, whose threads outlive what LeakSanitizer can account for at exit.
testing_support::ProcessOptions realJvmOptions();

std::vector<std::string> command(const fs::path& exe, std::vector<std::string> args = {});

}  // namespace e2e

#endif  // TEST_E2E_BUNDLE_H_
