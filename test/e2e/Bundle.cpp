// Bundles assembled from the built launcher, the stand-ins and the shared runtime image.
#include "Bundle.h"

namespace e2e {

std::string readFile(const fs::path& path) { return testing_support::readFile(path.string()); }

void writeFile(const fs::path& path, const std::string& text) {
    testing_support::writeFile(path.string(), text);
}

// Drops a single trailing line feed before searching: "a\nb\n" gives "b", while "a\n\n" gives an
// empty string. Text without a line feed comes back whole.
std::string lastLine(const std::string& text) {
    std::string t = text;
    if (!t.empty() && t.back() == '\n') t.pop_back();
    const auto nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

// The paths are built from one another, so `root` must stay declared before `exe`, `appDir` and
// `runtimeDir`, and `appDir` before `cfgPath`: members are initialised in the order of their
// declaration.
Bundle::Bundle(const fs::path& parent, const std::string& name, const std::string* cfg, Runtime rt)
    : root(parent / (name + ".app")),
      exe(root / "Contents/MacOS" / name),
      appDir(root / "Contents/app"),
      cfgPath(appDir / (name + ".cfg")),
      runtimeDir(root / "Contents/runtime") {
    fs::create_directories(exe.parent_path());
    // A copy, not a link: the launcher resolves links to itself and would look for its bundle
    // around the built binary. The copy throws if the file exists, so a parent takes each name
    // once.
    fs::copy_file(TW_LAUNCHER, exe);
    fs::create_directories(appDir);
    // Null leaves no configuration file at all; an empty string makes an empty one.
    if (cfg != nullptr) writeFile(cfgPath, *cfg);
    for (const char* jar : {"probe.jar", "probe-main.jar", "mods"}) {
        const fs::path built = fs::path(TW_E2E_JAVA) / jar;
        // An entry that was not built is passed over, so bundles can be made without the Java
        // parts.
        if (fs::exists(built)) fs::create_symlink(built, appDir / jar);
    }
    const fs::path lib = runtimeDir / "Contents/Home/lib/libjli.dylib";
    switch (rt) {
        case Runtime::Real:
            fs::create_directories(runtimeDir / "Contents");
            fs::create_directory_symlink(TW_E2E_RUNTIME, runtimeDir / "Contents/Home");
            break;
        case Runtime::Fake:
            fs::create_directories(lib.parent_path());
            fs::create_symlink(TW_FAKE_JLI, lib);
            break;
        case Runtime::NoJli:
            fs::create_directories(lib.parent_path());
            fs::create_symlink(TW_NO_JLI, lib);
            break;
        case Runtime::DataJli:
            fs::create_directories(lib.parent_path());
            fs::create_symlink(TW_DATA_JLI, lib);
            break;
        case Runtime::Text:
            writeFile(lib, "not a library\n");
            break;
        case Runtime::Missing:
            break;
    }
}

testing_support::ProcessOptions quietOptions() {
    testing_support::ProcessOptions options;
    options.unsetEnv = {"TARNWICK_DEBUG",   "DYLD_LIBRARY_PATH",   "FAKE_JLI_RC",
                        "FAKE_JLI_REENTER", "FAKE_JLI_RECORD_ENV", "JAVA_TOOL_OPTIONS",
                        "JDK_JAVA_OPTIONS", "_JAVA_OPTIONS"};
    return options;
}

testing_support::ProcessOptions realJvmOptions() {
    testing_support::ProcessOptions options = quietOptions();
    // Turns off the leak check alone; the address checks still run.
    if (TW_SANITIZED) options.setEnv["ASAN_OPTIONS"] = "detect_leaks=0";
    return options;
}

// Takes `args` by value, so putting the executable in front as argv[0] leaves the caller's list
// alone.
std::vector<std::string> command(const fs::path& exe, std::vector<std::string> args) {
    args.insert(args.begin(), exe.string());
    return args;
}

}  // namespace e2e
