// The launcher reads and loads only what its own bundle holds, wherever it is started from and
// however it is reached: each hostile shape either launches the real bundle or ends with exit
// code 1 and one line, quickly and in bounded memory, and never touches the planted files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "Bundle.h"

using namespace e2e;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::runProcess;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

const std::string kCfg =
    "[Application]\napp.mainclass=probe.Probe\n[ArgOptions]\narguments=from-bundle\n";

// What a row expects: `launched` set means the real bundle's launcher ran with its own
// configuration; otherwise exit 1 with exactly `message`.
struct Outcome {
    fs::path launched;
    std::string message;
    std::string classpath;  // when set, the -classpath value the runtime must receive
};

struct Case {
    std::string program;  // as given to execve, relative to `workDir` when relative
    std::string workDir;
    Outcome expect;
};

struct Row {
    const char* what;
    bool boundedMemory;  // run in 1 GiB of address space
    std::function<Case(const fs::path& tmp)> make;
};

// A configuration and a runtime library where a launcher that misplaces its bundle would look for
// them; the library announces itself on standard error when loaded.
void plant(const fs::path& dir, const std::string& name) {
    writeFile(dir / "Contents/app" / (name + ".cfg"),
              "[Application]\napp.mainclass=planted.Main\n[ArgOptions]\narguments=planted\n");
    const fs::path lib = dir / "Contents/runtime/Contents/Home/lib/libjli.dylib";
    fs::create_directories(lib.parent_path());
    fs::copy_file(TW_PLANTED_JLI, lib);
}

Bundle bundle(const fs::path& parent, const std::string& cfg = kCfg,
              const std::string& name = "Demo") {
    fs::create_directories(parent);
    return Bundle(parent, name, &cfg, Runtime::Fake);
}

Case launches(const Bundle& b, std::string program = "", std::string workDir = "") {
    return {program.empty() ? b.exe.string() : program, workDir, {b.exe, "", ""}};
}

Case fails(const std::string& program, std::string message, std::string workDir = "") {
    return {program, workDir, {fs::path(), std::move(message), ""}};
}

std::string notABundle(const fs::path& launcher) {
    return "The launcher \"" + launcher.string() +
           "\" is not in the Contents/MacOS folder of an application bundle";
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

void makeFifo(const fs::path& path) {
    fs::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
}

// A configuration whose Application section sets `property` to a path with a NUL byte after
// the name of a library planted in the application folder.
Case nulInPath(const fs::path& tmp, const std::string& property) {
    const std::string cfg = kCfg + "[Application]\napp.mainclass=probe.Probe\n" + property +
                            "=$APPDIR/plugin.so" + std::string(1, '\0') + "/x\n";
    const Bundle b = bundle(tmp, cfg);
    fs::copy_file(TW_PLANTED_JLI, b.appDir / "plugin.so");
    return fails(b.exe.string(), "Property \"" + property + "\" holds a NUL byte in its path");
}

const Row kRows[] = {
    // Where the launcher looks for its bundle.
    {"two links, the middle one three components deep (an alternatives system)", false,
     [](const fs::path& tmp) {
         const Bundle b = bundle(tmp / "bundles");
         fs::create_symlink(b.exe, tmp / "demo");
         fs::create_directories(tmp / "bin");
         fs::create_symlink(tmp / "demo", tmp / "bin/demo");
         plant(tmp / "download", "demo");
         return launches(b, (tmp / "bin/demo").string(), (tmp / "download").string());
     }},
    {"two links, the middle one deeper", false,
     [](const fs::path& tmp) {
         const Bundle b = bundle(tmp / "bundles");
         fs::create_directories(tmp / "p/q/r");
         fs::create_symlink(b.exe, tmp / "p/q/r/demo");
         fs::create_symlink(tmp / "p/q/r/demo", tmp / "first");
         plant(tmp / "p", "demo");
         return launches(b, (tmp / "first").string());
     }},
    {"a link to the bundle's MacOS folder", false,
     [](const fs::path& tmp) {
         const Bundle b = bundle(tmp / "bundles");
         fs::create_directories(tmp / "l/m");
         fs::create_directory_symlink(b.exe.parent_path(), tmp / "l/m/macos");
         plant(tmp / "l", "Demo");
         return launches(b, (tmp / "l/m/macos/Demo").string());
     }},
    {"started as ../MacOS/Demo from Contents/Resources", false,
     [](const fs::path& tmp) {
         const Bundle b = bundle(tmp);
         const fs::path resources = b.root / "Contents/Resources";
         plant(resources, "Demo");
         return launches(b, "../MacOS/Demo", resources.string());
     }},
    {"a hard link three components deep", false,
     [](const fs::path& tmp) {
         const Bundle b = bundle(tmp / "bundles");
         fs::create_hard_link(b.exe, tmp / "Demo");
         plant(tmp / "download", "Demo");
         return fails((tmp / "Demo").string(), notABundle(tmp / "Demo"),
                      (tmp / "download").string());
     }},
    {"a copy deeper down", false,
     [](const fs::path& tmp) {
         const Bundle b = bundle(tmp / "bundles");
         fs::create_directories(tmp / "x/y");
         fs::copy_file(b.exe, tmp / "x/y/Demo");
         plant(tmp, "Demo");
         return fails((tmp / "x/y/Demo").string(), notABundle(tmp / "x/y/Demo"));
     }},
    {"a copy in a MacOS folder without Contents", false,
     [](const fs::path& tmp) {
         const Bundle b = bundle(tmp / "bundles");
         fs::create_directories(tmp / "Demo.app/MacOS");
         fs::copy_file(b.exe, tmp / "Demo.app/MacOS/Demo");
         return fails((tmp / "Demo.app/MacOS/Demo").string(),
                      notABundle(tmp / "Demo.app/MacOS/Demo"));
     }},
    // Case-insensitive file systems find Contents/app however the folders are spelled; this one
    // is case-sensitive, so the configuration is missing, but the layout is accepted.
    {"Contents and MacOS in other letter case", false,
     [](const fs::path& tmp) {
         const Bundle b = bundle(tmp);
         fs::rename(b.exe.parent_path(), b.root / "Contents/macos");
         fs::rename(b.root / "Contents", b.root / "CONTENTS");
         return fails(
             (b.root / "CONTENTS/macos/Demo").string(),
             "Error opening \"" + b.cfgPath.string() + "\" file: No such file or directory");
     }},
    {"a backslash in the executable's name", false,
     [](const fs::path& tmp) { return launches(bundle(tmp, kCfg, "My\\App")); }},

    // What the bundle's path may hold.
    {"a ':' in the bundle's path", false,
     [](const fs::path& tmp) {
         const Bundle b = bundle(tmp / "a:b");
         plant(tmp / "a", "Demo");
         return fails(b.exe.string(), "The bundle path \"" + b.root.string() +
                                          "\" holds ':', which separates path list entries");
     }},
    {"two folders named $ROOTDIR 31 times", true,
     [](const fs::path& tmp) {
         const std::string folder = repeated("$ROOTDIR", 31);
         const Bundle b = bundle(tmp / folder / folder, kCfg +
                                                            "[Application]\n"
                                                            "app.mainclass=probe.Probe\n"
                                                            "app.classpath=$APPDIR/a.jar\n");
         return fails(b.exe.string(), "Failed to expand macros in \"$APPDIR/a.jar\"");
     }},
    {"three folders named $ROOTDIR 31 times", true,
     [](const fs::path& tmp) {
         const std::string folder = repeated("$ROOTDIR", 31);
         const Bundle b = bundle(
             tmp / folder / folder / folder,
             kCfg + "[Application]\napp.mainclass=probe.Probe\napp.classpath=$APPDIR/a.jar\n");
         return fails(b.exe.string(), "Failed to expand macros in \"$APPDIR/a.jar\"");
     }},
    // Each pass joins the root's last '$' with the next "ROOTDIR": four passes, then it settles.
    {"a bundle folder ending in '$' joined with the text after a macro", true,
     [](const fs::path& tmp) {
         const Bundle made = bundle(tmp, kCfg +
                                             "[Application]\napp.mainclass=probe.Probe\n"
                                             "app.classpath=$ROOTDIR" +
                                             repeated("ROOTDIR", 3) + "/a.jar\n");
         const fs::path root = tmp / "x$";
         fs::rename(made.root, root);
         const fs::path exe = root / "Contents/MacOS/Demo";
         return Case{exe.string(), "", {exe, "", repeated((tmp / "x").string(), 4) + "$/a.jar"}};
     }},

    // Files that never start or never end.
    {"the configuration is a FIFO without a writer", false,
     [](const fs::path& tmp) {
         const Bundle b = bundle(tmp);
         fs::remove(b.cfgPath);
         makeFifo(b.cfgPath);
         return fails(b.exe.string(),
                      "Error opening \"" + b.cfgPath.string() + "\" file: Not a regular file");
     }},
    {"the configuration is a link to /dev/zero", true,
     [](const fs::path& tmp) {
         const Bundle b = bundle(tmp);
         fs::remove(b.cfgPath);
         fs::create_symlink("/dev/zero", b.cfgPath);
         return fails(b.exe.string(),
                      "Error opening \"" + b.cfgPath.string() + "\" file: Not a regular file");
     }},
    {"a sparse 4 GiB configuration", true,
     [](const fs::path& tmp) {
         const Bundle b = bundle(tmp);
         fs::resize_file(b.cfgPath, std::uintmax_t(4) << 30);
         return fails(b.exe.string(), "Failed to read \"" + b.cfgPath.string() +
                                          "\" file up to the end: the file is larger than 128 MiB");
     }},
    {"libjli.dylib is a FIFO without a writer", false,
     [](const fs::path& tmp) {
         fs::create_directories(tmp);
         const Bundle b(tmp, "Demo", &kCfg, Runtime::Missing);
         makeFifo(b.runtimeDir / "Contents/Home/lib/libjli.dylib");
         return fails(b.exe.string(),
                      "Failed to find JVM in \"" + b.runtimeDir.string() + "\" directory.");
     }},

    // A NUL byte in a value that names a file.
    {"a NUL byte in app.runtime", false,
     [](const fs::path& tmp) { return nulInPath(tmp, "app.runtime"); }},
    {"a NUL byte in app.splash", false,
     [](const fs::path& tmp) { return nulInPath(tmp, "app.splash"); }},
    {"a NUL byte in app.classpath", false,
     [](const fs::path& tmp) { return nulInPath(tmp, "app.classpath"); }},
    {"a NUL byte in app.modulepath", false,
     [](const fs::path& tmp) { return nulInPath(tmp, "app.modulepath"); }},
    {"a NUL byte in app.mainjar", false,
     [](const fs::path& tmp) { return nulInPath(tmp, "app.mainjar"); }},
};

// The argument that follows `option` in the recorded command line, or "(none)".
std::string recordedValueAfter(const std::string& record, const std::string& option) {
    const std::string key = "]=" + option + "\n";
    const auto at = record.find(key);
    if (at == std::string::npos) return "(none)";
    const auto start = record.find("]=", at + key.size());
    const auto end = record.find('\n', start);
    return start == std::string::npos ? "(none)" : record.substr(start + 2, end - start - 2);
}

ProcessResult run(const Row& row, const Case& c, const fs::path& record) {
    ProcessOptions options = quietOptions();
    options.workDir = c.workDir;
    options.timeoutSeconds = 30;
    options.setEnv["FAKE_JLI_RECORD"] = record.string();
    if (!row.boundedMemory) {
        return runProcess({c.program}, options);
    }
    if (kSanitized) {
        // The sanitizer reserves terabytes of address space up front, so a limit on it would stop
        // the start; its own resident-memory watch takes the limit's place.
        const char* inherited = std::getenv("ASAN_OPTIONS");
        options.setEnv["ASAN_OPTIONS"] =
            std::string(inherited != nullptr ? inherited : "") + ":hard_rss_limit_mb=1024";
        return runProcess({c.program}, options);
    }
    return runProcess({"/bin/sh", "-c", "ulimit -v 1048576 && exec \"$0\"", c.program}, options);
}

// One row; a fatal failure ends only this row.
void check(const Row& row) {
    SCOPED_TRACE(row.what);
    const TempDir tmp;
    const Case c = row.make(tmp.path);
    const fs::path record = tmp.path / "record.txt";
    const ProcessResult r = run(row, c, record);

    ASSERT_FALSE(r.timedOut) << describe(r);
    ASSERT_EQ(r.termSignal, 0) << describe(r);
    EXPECT_EQ(r.out, "");
    const std::string recorded = fs::exists(record) ? readFile(record) : "";
    EXPECT_EQ(recorded.find("planted"), std::string::npos) << recorded;
    if (!c.expect.launched.empty()) {
        EXPECT_EQ(r.exitCode, 0) << describe(r);
        EXPECT_EQ(r.err, "");
        EXPECT_NE(recorded.find("argv[0]=" + c.expect.launched.string() + "\n"), std::string::npos)
            << recorded;
        EXPECT_NE(recorded.find("]=-Dtarnwick.app-path=" + c.expect.launched.string() + "\n"),
                  std::string::npos)
            << recorded;
        EXPECT_NE(recorded.find("]=from-bundle\n"), std::string::npos) << recorded;
        if (!c.expect.classpath.empty()) {
            EXPECT_EQ(recordedValueAfter(recorded, "-classpath"), c.expect.classpath);
        }
    } else {
        EXPECT_EQ(r.exitCode, 1) << describe(r);
        EXPECT_EQ(r.err, c.expect.message + "\n");
        EXPECT_EQ(recorded, "");
    }
}

TEST(Trust, OnlyTheBundleIsReadAndLoaded) {
    for (const Row& row : kRows) {
        check(row);
    }
}

}  // namespace
