// Whatever a user or a broken build puts in the bundle, the launcher either launches or ends with
// exit code 1 and one clear line on standard error; it never crashes, hangs or leaks.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Bundle.h"

using namespace e2e;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::runProcess;

namespace {

enum class Expect {
    Launches,     // exit 0, nothing on standard error
    FailsWith,    // exit 1, exactly `message` as the one line
    FailsPrefix,  // exit 1, one line starting with `message`
    // For generated bytes, where the test cannot say beforehand which way the launch goes.
    Either,       // one of the two, as long as it is clean
};

// What a row hands to the test: the file to start and how that must end. `message` is compared
// only for the two failing kinds, and its paths must be those the launcher itself will print.
struct Case {
    fs::path exe;
    Expect expect;
    std::string message;
    std::string workDir;
    int memoryLimitKiB = 0;  // the address space the launcher runs in; 0: unlimited
};

// `make` is called when the row's turn comes, so its files are built in that row's own directory
// and are gone before the next row starts.
struct Row {
    const char* what;
    std::function<Case(const fs::path& tmp)> make;
};

const std::string kMain = "[Application]\napp.mainclass=probe.Probe\n";

// The seed is fixed and the generator's sequence is set by the C++ standard, so a failing input
// comes back the same on each run. A byte is forced to NUL in `zeroPercent` of cases; otherwise it
// is drawn from all 256 values, so NUL can occur even at 0.
std::string randomBytes(size_t n, unsigned seed, int zeroPercent) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<int>(gen() % 100) < zeroPercent ? '\0' : static_cast<char>(gen() & 0xff);
    }
    return s;
}

// A bundle made with `cfg` and `rt` that is expected to end as given.
Case bundleCase(const fs::path& parent, const std::string* cfg, Runtime rt, Expect expect,
                std::function<std::string(const Bundle&)> message = nullptr) {
    // Rows may pass a parent several levels down, such as "my apps/the demo"; a directory that
    // exists already is no error.
    fs::create_directories(parent);
    // A Bundle holds paths only and removes nothing when it goes out of scope, so the files stay
    // for the run and a row may still rename or add to them.
    const Bundle b(parent, "Demo", cfg, rt);
    // The message is asked for once the bundle exists, since most messages quote its paths.
    // Without a function it is empty, and a row that expects a failure must fill it in afterwards.
    return {b.exe, expect, message ? message(b) : std::string(), ""};
}

Case launches(const fs::path& parent, const std::string& cfg) {
    return bundleCase(parent, &cfg, Runtime::Fake, Expect::Launches);
}

const Row kRows[] = {
    {"random bytes",
     [](const fs::path& tmp) {
         const std::string cfg = randomBytes(1 << 16, 1, 0);
         return bundleCase(tmp, &cfg, Runtime::Fake, Expect::Either);
     }},
    {"binary garbage with NUL bytes",
     [](const fs::path& tmp) {
         // The length is given because a plain conversion would stop at the first NUL: 14 bytes of
         // header, 18 of property line and 4 of the second header make 36.
         const std::string cfg = std::string("[Application]\napp.mainclass=a\0b\n[\0]\n", 36) +
                                 randomBytes(1 << 16, 2, 30);
         return bundleCase(tmp, &cfg, Runtime::Fake, Expect::Either);
     }},
    {"a 100 MB file",
     [](const fs::path& tmp) {
         std::string cfg = kMain + "[Elsewhere]\n";
         // 14 + 85 + 1 = 100 bytes a line, so about a million lines are read and skipped under a
         // section the launcher does not know.
         const std::string line = "app.classpath=" + std::string(85, 'c') + "\n";
         while (cfg.size() < 100u * 1024 * 1024) cfg += line;
         return launches(tmp, cfg);
     }},
    {"a single 10 MB line",
     [](const fs::path& tmp) {
         // The length sits in one value of a known section, so it has to be carried to the runtime
         // and not just skipped.
         return launches(tmp, kMain + "[JavaOptions]\njava-options=-D" +
                                  std::string(10u * 1024 * 1024, 'x') + "\n");
     }},
    {"memory runs out",
     [](const fs::path& tmp) {
         const std::string cfg =
             kMain + "[JavaOptions]\njava-options=-D" + std::string(24u << 20, 'x') + "\n";
         // The value alone takes 24 MiB and the address space is limited to 16 MiB, so it cannot
         // be held whatever else the launcher uses.
         Case c = bundleCase(tmp, &cfg, Runtime::Fake, Expect::FailsWith,
                             [](const Bundle&) { return "out of memory"; });
         c.memoryLimitKiB = 16 << 10;
         return c;
     }},
    {"a header without ']' on the last line, no line feed",
     [](const fs::path& tmp) {
         const std::string cfg = kMain + "[JavaOptions";
         return bundleCase(tmp, &cfg, Runtime::Fake, Expect::FailsWith, [](const Bundle& b) {
             return "Error parsing [" + b.cfgPath.string() + "] file at 3: Missing ']' character";
         });
     }},
    {"CRLF line ends",
     [](const fs::path& tmp) {
         // Were the carriage return kept, "[Application]\r" would not end in ']'. The row checks
         // the clean launch only, not the arguments passed on.
         return launches(tmp,
                         "[Application]\r\napp.mainclass=probe.Probe\r\n[ArgOptions]\r\n"
                         "arguments=a\r\n");
     }},
    // It hides the first header, so nothing is left to start.
    {"a byte-order mark",
     [](const fs::path& tmp) {
         const std::string cfg = "\xEF\xBB\xBF" + kMain;
         return bundleCase(tmp, &cfg, Runtime::Fake, Expect::FailsPrefix,
                           [](const Bundle&) { return "Nothing to start in \""; });
     }},
    {"the configuration is a directory",
     [](const fs::path& tmp) {
         // Made without a configuration, which leaves its path free for the directory. The message
         // needs that path too, so it is set after the bundle is made.
         Case c = bundleCase(tmp, nullptr, Runtime::Fake, Expect::FailsPrefix);
         const fs::path cfg = c.exe.parent_path().parent_path() / "app/Demo.cfg";
         fs::create_directory(cfg);
         c.message = "Failed to read \"" + cfg.string() + "\" file up to the end: ";
         return c;
     }},
    {"the configuration is a dangling link",
     [](const fs::path& tmp) {
         // The link itself exists and its target does not, so opening it must report the missing
         // file under the link's own path.
         Case c = bundleCase(tmp, nullptr, Runtime::Fake, Expect::FailsWith);
         const fs::path cfg = c.exe.parent_path().parent_path() / "app/Demo.cfg";
         fs::create_symlink(tmp / "nowhere.cfg", cfg);
         c.message = "Error opening \"" + cfg.string() + "\" file: No such file or directory";
         return c;
     }},
    // The runtime would take the first argument for the main class, or for an option.
    {"nothing to start",
     [](const fs::path& tmp) {
         const std::string cfg = "[Application]\napp.mainclas=probe.Probe\napp.classpath=a.jar\n";
         return bundleCase(tmp, &cfg, Runtime::Fake, Expect::FailsWith, [](const Bundle& b) {
             return "Nothing to start in \"" + b.cfgPath.string() +
                    "\": no app.mainclass, app.mainjar or app.mainmodule in [Application]";
         });
     }},
    // The runtime would print its version and exit 0, or find no class: the app never runs.
    {"a main class that is an option of the runtime",
     [](const fs::path& tmp) {
         const std::string cfg = "[Application]\napp.mainclass=-version\n";
         return bundleCase(tmp, &cfg, Runtime::Fake, Expect::FailsWith, [](const Bundle& b) {
             return "Nothing to start in \"" + b.cfgPath.string() +
                    "\": app.mainclass \"-version\" names no class; a name must not be empty "
                    "nor start with '-' or a blank";
         });
     }},
    {"an empty main module, a main JAR beside it",
     [](const fs::path& tmp) {
         // The main JAR would do by itself; an empty module name must still end the launch and not
         // fall back to it.
         const std::string cfg = "[Application]\napp.mainjar=$APPDIR/a.jar\napp.mainmodule=\n";
         return bundleCase(tmp, &cfg, Runtime::Fake, Expect::FailsPrefix, [](const Bundle& b) {
             return "Nothing to start in \"" + b.cfgPath.string() +
                    "\": app.mainmodule \"\" names no module";
         });
     }},
    {"a main class after a space",
     [](const fs::path& tmp) {
         const std::string cfg = "[Application]\napp.mainclass= probe.Probe\n";
         return bundleCase(tmp, &cfg, Runtime::Fake, Expect::FailsPrefix, [](const Bundle& b) {
             return "Nothing to start in \"" + b.cfgPath.string() +
                    "\": app.mainclass \" probe.Probe\" names no class";
         });
     }},
    {"a runtime folder whose name ends in a backslash",
     [](const fs::path& tmp) {
         // In the file the value ends in one backslash right before the line feed. It must be kept
         // as part of the folder's name and not join the next line or vanish.
         Case c = launches(tmp, kMain + "app.runtime=$ROOTDIR/rt\\\n");
         const fs::path root = c.exe.parent_path().parent_path().parent_path();
         // The folder is moved to the name the configuration gives, so the launch succeeds only if
         // the backslash came through.
         fs::rename(root / "Contents/runtime", root / "rt\\");
         return c;
     }},
    {"an empty app.runtime",
     [](const fs::path& tmp) {
         const std::string cfg = kMain + "app.runtime=\n";
         Case c = bundleCase(tmp, &cfg, Runtime::Fake, Expect::FailsWith,
                             [](const Bundle&) { return "Failed to find JVM in \"\" directory."; });
         // The row's directory holds nothing but the bundle, so no candidate can be found by
         // chance, as it might be in the directory the tests run from.
         c.workDir = tmp.string();  // the candidates are tried relative to it
         return c;
     }},
    {"a runtime path that is a file",
     [](const fs::path& tmp) {
         const std::string cfg = kMain + "app.runtime=$APPDIR/Demo.cfg\n";
         return bundleCase(tmp, &cfg, Runtime::Fake, Expect::FailsWith, [](const Bundle& b) {
             return "Failed to find JVM in \"" + b.cfgPath.string() + "\" directory.";
         });
     }},
    {"a libjli.dylib that is a text file",
     [](const fs::path& tmp) {
         // Only the start is compared, as the text after "Error: " comes from the dynamic loader.
         return bundleCase(tmp, &kMain, Runtime::Text, Expect::FailsPrefix, [](const Bundle& b) {
             return "dlopen(" + (b.runtimeDir / "Contents/Home/lib/libjli.dylib").string() +
                    ") failed. Error: ";
         });
     }},
    {"a libjli.dylib without JLI_Launch",
     [](const fs::path& tmp) {
         return bundleCase(tmp, &kMain, Runtime::NoJli, Expect::FailsPrefix, [](const Bundle& b) {
             return "dlsym(" + (b.runtimeDir / "Contents/Home/lib/libjli.dylib").string() +
                    ", JLI_Launch) failed. Error: ";
         });
     }},
    {"a libjli.dylib whose JLI_Launch is a variable",
     [](const fs::path& tmp) {
         return bundleCase(tmp, &kMain, Runtime::DataJli, Expect::FailsWith, [](const Bundle& b) {
             return "Failed to find JLI_Launch in \"" +
                    (b.runtimeDir / "Contents/Home/lib/libjli.dylib").string() +
                    "\": the symbol is not a function";
         });
     }},
    {"a bundle path with spaces",
     [](const fs::path& tmp) { return launches(tmp / "my apps/the demo", kMain); }},
    {"a bundle path with non-ASCII bytes",
     [](const fs::path& tmp) { return launches(tmp / "caf\xC3\xA9 \xFF\xFE", kMain); }},
    {"a bundle path holding a macro name",
     [](const fs::path& tmp) { return launches(tmp / "$APPDIR", kMain); }},
    {"a bundle path holding a macro name that the configuration uses",
     [](const fs::path& tmp) {
         // The value of $APPDIR contains "$APPDIR" itself, so each replacement brings the name
         // back and expansion could never finish. The row above has the same path but uses no
         // macro, and launches.
         const std::string cfg = kMain + "app.classpath=$APPDIR/a.jar\n";
         return bundleCase(
             tmp / "$APPDIR", &cfg, Runtime::Fake, Expect::FailsWith,
             [](const Bundle&) { return "Failed to expand macros in \"$APPDIR/a.jar\""; });
     }},
    // Each pass would resolve one name formed by the root's '$' and the next "ROOTDIR": 64,000
    // passes over a 448 KB value.
    {"a root ending in $ and a value that keeps forming names",
     [](const fs::path& tmp) {
         // The value is 8 + 64,000 × 7 = 448,008 bytes. Replacing "$ROOTDIR" leaves the root's
         // final '$' right before the next "ROOTDIR", which makes a new name for the next pass.
         std::string value = "$ROOTDIR";
         for (int i = 0; i < 64000; ++i) value += "ROOTDIR";
         const std::string cfg = kMain + "[ArgOptions]\narguments=" + value + "\n";
         Case c = bundleCase(tmp, &cfg, Runtime::Fake, Expect::FailsPrefix);
         // Bundle adds ".app" to the name, so a root ending in '$' is had only by renaming it;
         // `exe` must then be set again, as it holds the old path.
         fs::rename(tmp / "Demo.app", tmp / "x$");
         c.exe = tmp / "x$/Contents/MacOS/Demo";
         c.message = "Failed to expand macros in \"$ROOTDIRROOTDIR";
         return c;
     }},
    {"a root ending in $ and a name formed in each of 15 passes",
     [](const fs::path& tmp) {
         // One name at the start and 14 more that form in turn make 15 passes, after which no
         // "ROOTDIR" is left. Expansion that gives up earlier would fail this row.
         std::string value = "$ROOTDIR";
         for (int i = 0; i < 14; ++i) value += "ROOTDIR";
         Case c = launches(tmp, kMain + "[ArgOptions]\narguments=" + value + "\n");
         fs::rename(tmp / "Demo.app", tmp / "x$");
         c.exe = tmp / "x$/Contents/MacOS/Demo";
         return c;
     }},
    {"a bundle more than 1024 bytes deep",
     [](const fs::path& tmp) {
         fs::path deep = tmp;
         // Nine names of 120 bytes and their separators add 1,089 bytes to the path, while each
         // name stays below the usual limit of 255.
         for (int i = 0; i < 9; ++i) deep /= std::string(120, static_cast<char>('a' + i));
         return launches(deep, kMain);
     }},
    {"a launcher started through a chain of links",
     [](const fs::path& tmp) {
         Case c = bundleCase(tmp / "bundles", &kMain, Runtime::Fake, Expect::Launches);
         fs::create_directories(tmp / "links");
         fs::create_symlink(c.exe, tmp / "links/second");
         // "first" leads to "second" and that to the executable. No bundle lies around "links", so
         // stopping at either link would find no configuration.
         fs::create_symlink(tmp / "links/second", tmp / "links/first");
         // Every link is resolved: the bundle is found where the last one leads.
         c.exe = tmp / "links/first";
         return c;
     }},
};

TEST(BadInput, LaunchesOrFailsWithOneClearLine) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        const TempDir tmp;
        // `tmp` is declared before the case is made and lasts until the end of the loop body, so
        // the bundle is there while the launcher runs.
        const Case c = row.make(tmp.path);
        ProcessOptions options = quietOptions();
        options.workDir = c.workDir;
        options.setEnv["FAKE_JLI_RECORD"] = (tmp.path / "record.txt").string();
        std::vector<std::string> argv = {c.exe.string()};
        if (c.memoryLimitKiB != 0) {
            // The sanitizers reserve terabytes of address space up front.
            if (TW_SANITIZED) continue;
            // The path is passed as "$0" and not pasted into the script, so blanks or a '$' in it
            // need no quoting. `exec` puts the launcher in the shell's place, so the exit code and
            // signal seen below are its own. `ulimit -v` counts in KiB.
            argv = {"/bin/sh", "-c",
                    "ulimit -v " + std::to_string(c.memoryLimitKiB) + " && exec \"$0\"",
                    c.exe.string()};
        }
        const ProcessResult r = runProcess(argv, options);

        // A hang or a death by signal ends the whole test at this row; the softer checks below let
        // the remaining rows run.
        ASSERT_FALSE(r.timedOut);
        ASSERT_EQ(r.termSignal, 0) << describe(r);
        EXPECT_EQ(r.out, "");
        // True when the first line feed is also the last byte: "x\n" passes, "x" and "x\ny\n" do
        // not. The test for empty is needed, since size() - 1 would wrap round to npos and equal
        // the failed find.
        const bool oneLine = !r.err.empty() && r.err.find('\n') == r.err.size() - 1;
        switch (c.expect) {
            case Expect::Launches:
                EXPECT_EQ(r.exitCode, 0) << describe(r);
                EXPECT_EQ(r.err, "");
                break;
            case Expect::FailsWith:
                EXPECT_EQ(r.exitCode, 1) << describe(r);
                // Equality with one line covers the line count too, so `oneLine` is not checked
                // here.
                EXPECT_EQ(r.err, c.message + "\n");
                break;
            case Expect::FailsPrefix:
                EXPECT_EQ(r.exitCode, 1) << describe(r);
                EXPECT_TRUE(oneLine) << r.err;
                // A match at position 0 is a prefix match; an empty `message` would match any
                // line, so a row of this kind must set one.
                EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
                break;
            case Expect::Either:
                // The exit code picks the rule: success must be silent, and anything else must be
                // code 1 with one line, whatever that line says.
                if (r.exitCode == 0) {
                    EXPECT_EQ(r.err, "");
                } else {
                    EXPECT_EQ(r.exitCode, 1) << describe(r);
                    EXPECT_TRUE(oneLine) << r.err;
                }
                break;
        }
    }
}

}  // namespace
