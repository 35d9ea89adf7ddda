// The launcher as users meet it: real bundles in temporary directories, started as processes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Bundle.h"

using namespace e2e;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::runProcess;

namespace {

// Fixture for the tests that need a working Java runtime. Each test builds a bundle, starts its
// executable as a process and judges it by exit code and by what the probe prints.
class RealJvm : public ::testing::Test {
  protected:
    // GTEST_SKIP in SetUp keeps the test body from running as well, so the tests below need no
    // check of their own for a JDK.
    void SetUp() override {
        if (!TW_E2E_HAVE_JAVA) GTEST_SKIP() << "no JDK at build time";
    }
    // GoogleTest makes a new fixture object for each test, so bundles that are all called Demo get
    // separate directories.
    TempDir tmp;
};

// The spaces matter here: the -Dprobe.opt value has to stay one option with $ROOTDIR replaced by
// the bundle's root, and each arguments line has to become one argument, so "second argument" is
// not split in two.
const std::string kClassPathCfg =
    "[Application]\n"
    "app.mainclass=probe.Probe\n"
    "app.classpath=$APPDIR/probe.jar\n"
    "[JavaOptions]\n"
    "java-options=-Dprobe.opt=several words and $ROOTDIR\n"
    "[ArgOptions]\n"
    "arguments=first\n"
    "arguments=second argument\n";

TEST_F(RealJvm, StartsTheConfiguredApplication) {
    struct Row {
        const char* what;
        std::string cfg;
        // What the probe prints, given the bundle and the runtime's resolved home.
        std::string (*out)(const Bundle& b, const std::string& home);
    };
    // The expected text comes from functions, not strings, because it holds paths that are known
    // only once the row's bundle has been made. The lambdas capture nothing, which is what lets
    // them convert to the plain function pointer in Row.
    const Row rows[] = {
        {"main class on the class path", kClassPathCfg,
         [](const Bundle& b, const std::string& home) {
             return "main:probe.Probe\napp-path:" + b.exe.string() + "\nopt:several words and " +
                    b.root.string() + "\njava-home:" + home + "\narg:first\narg:second argument\n";
         }},
        {"main JAR",
         "[Application]\napp.mainjar=$APPDIR/probe-main.jar\n[JavaOptions]\n"
         "java-options=-Dprobe.opt=x\n[ArgOptions]\narguments=j\n",
         [](const Bundle& b, const std::string& home) {
             return "main:probe.Probe\napp-path:" + b.exe.string() + "\nopt:x\njava-home:" + home +
                    "\narg:j\n";
         }},
        {"main module on the module path",
         "[Application]\napp.mainmodule=probe.mod/probe.mod.Probe\napp.modulepath=$APPDIR/mods\n"
         "[ArgOptions]\narguments=m1\narguments=m 2\n",
         [](const Bundle&, const std::string&) {
             // This output has no opt, app-path or java-home lines, so neither parameter is used;
             // the row checks the module name and that "m 2" arrives as one argument.
             return std::string("main:probe.mod.Probe module:probe.mod\narg:m1\narg:m 2\n");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const TempDir dir;
        const Bundle b(dir.path, "Demo", &row.cfg, Runtime::Real);
        const ProcessResult r = runProcess(command(b.exe), realJvmOptions());
        // A fatal failure here returns from the whole test, so the rows after a failed start are
        // not tried.
        ASSERT_EQ(r.exitCode, 0) << describe(r);
        EXPECT_EQ(r.err, "");
        // The whole output is compared, so an extra, missing or reordered line fails. The runtime
        // path is made canonical first because the probe prints its home with links resolved.
        EXPECT_EQ(r.out, row.out(b, fs::canonical(TW_E2E_RUNTIME).string()));
    }
}

TEST_F(RealJvm, CommandLineArgumentsReplaceTheConfiguredOnesWithoutPsn) {
    const Bundle b(tmp.path, "Demo", &kClassPathCfg, Runtime::Real);
    // Of these five arguments, only -psn_0_12345 is to be dropped. "-psnX" lacks the underscore
    // and must get through, and "$APPDIR" must arrive as typed, since macros are not expanded in
    // the user's arguments.
    const ProcessResult r = runProcess(
        command(b.exe, {"-psn_0_12345", "one", "$APPDIR", "two words", "-psnX"}), realJvmOptions());
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    // Searching for the four lines as one block also proves their order and that nothing stands
    // between them.
    EXPECT_NE(r.out.find("\narg:one\narg:$APPDIR\narg:two words\narg:-psnX\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("arg:first"), std::string::npos);
    EXPECT_EQ(r.out.find("-psn_"), std::string::npos);
}

TEST_F(RealJvm, LaunchThroughALinkOutsideTheBundle) {
    const Bundle b(tmp.path, "Demo", &kClassPathCfg, Runtime::Real);
    fs::create_directories(tmp.path / "links");
    // The links folder lies beside Demo.app, so a launcher that took the link's own folder for its
    // place would find no Contents folder around it.
    fs::create_symlink(b.exe, tmp.path / "links/absolute");
    // A relative target is taken against the link's own directory, wherever the user stands.
    fs::create_symlink("../Demo.app/Contents/MacOS/Demo", tmp.path / "links/relative");
    const struct {
        const char* link;
        std::string appPath;
    } rows[] = {
        {"absolute", b.exe.string()},
        {"relative", b.exe.string()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.link);
        ProcessOptions options = realJvmOptions();
        // From "/", a relative target wrongly taken against the working directory would lead to
        // /Demo.app and the launch would fail.
        options.workDir = "/";
        const ProcessResult r = runProcess(command(tmp.path / "links" / row.link), options);
        ASSERT_EQ(r.exitCode, 0) << describe(r);
        // The application must be told the path of the real executable, not that of the link it
        // was started through.
        EXPECT_NE(r.out.find("app-path:" + row.appPath + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("arg:second argument\n"), std::string::npos) << r.out;
    }
}

TEST_F(RealJvm, AppRuntimeNamesAnotherRuntime) {
    // The added text opens a second [Application] section and repeats the main class and class
    // path there, so that section is complete by itself. $ROOTDIR is Demo.app, so its ".." is the
    // temporary directory where "other runtime" is created below.
    const std::string cfg = kClassPathCfg +
                            "[Application]\napp.mainclass=probe.Probe\n"
                            "app.classpath=$APPDIR/probe.jar\n"
                            "app.runtime=$ROOTDIR/../other runtime\n";
    // With no runtime in the bundle itself, a successful start can only come from app.runtime.
    const Bundle b(tmp.path, "Demo", &cfg, Runtime::Missing);
    fs::create_directories(tmp.path / "other runtime/Contents");
    fs::create_directory_symlink(TW_E2E_RUNTIME, tmp.path / "other runtime/Contents/Home");
    const ProcessResult r = runProcess(command(b.exe), realJvmOptions());
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_NE(r.out.find("main:probe.Probe\n"), std::string::npos) << r.out;
}

TEST_F(RealJvm, FailedJliLaunchEndsWithFailedToLaunchJvm) {
    // The application's main throws: the runtime prints the exception and returns non-zero.
    const Bundle b(tmp.path, "Demo", &kClassPathCfg, Runtime::Real);
    const ProcessResult r = runProcess(command(b.exe, {"--throw"}), realJvmOptions());
    EXPECT_EQ(r.exitCode, 1) << describe(r);
    // Only the last line is compared, because the runtime has already printed the exception to the
    // same stream.
    EXPECT_EQ(lastLine(r.err), "Failed to launch JVM") << describe(r);
}

// Fixture for tests that put a fake JLI library in the bundle. The library writes down the call it
// receives, which makes the exact arguments and environment visible without a JDK, so nothing here
// is skipped.
class StandIn : public ::testing::Test {
  protected:
    fs::path record() const { return tmp.path / "record.txt"; }
    // Returns a new object on each call, so a test can add environment variables without changing
    // what another launch gets.
    ProcessOptions options() const {
        ProcessOptions o = quietOptions();
        o.setEnv["FAKE_JLI_RECORD"] = record().string();
        return o;
    }
    TempDir tmp;
};

// Two app.classpath lines must be joined with ':' into one value. "b.jar" has no macro and so
// stays relative, while "x y" must remain one argument.
const std::string kFakeCfg =
    "[Application]\napp.mainclass=probe.Probe\napp.classpath=$APPDIR/a.jar\napp.classpath=b.jar\n"
    "[JavaOptions]\njava-options=-Xmx64m\n[ArgOptions]\narguments=x y\n";

// Builds the record of a single JLI_Launch call, to be compared byte for byte. With the seven
// strings from fakeArgs it gives argc=7, argv[0] to argv[6], then the null that ends the array.
// The depth is 1 for the first call and 2 for one made from inside it.
std::string expectedRecord(const Bundle& b, const std::vector<std::string>& args,
                           const std::string& libPath, int depth) {
    std::string r = "call depth=" + std::to_string(depth) + "\n";
    r += "argc=" + std::to_string(args.size()) + "\n";
    for (size_t i = 0; i < args.size(); ++i) {
        r += "argv[" + std::to_string(i) + "]=" + args[i] + "\n";
    }
    (void)b;
    r += "argv[argc]=null\n"
         "jargc=0 jargv=null appclassc=0 appclassv=null\n"
         "fullversion=\ndotversion=\npname=java\nlname=java\n"
         "javaargs=0 cpwildcard=0 javaw=0 ergo=0\n";
    r += "env.DYLD_LIBRARY_PATH=" + libPath + "\n";
    return r;
}

// The command line kFakeCfg gives, with `argument` as the one application argument.
std::vector<std::string> fakeArgs(const Bundle& b, const std::string& argument) {
    // The order is part of the contract: the java launcher takes whatever follows the main class
    // as application arguments, so options must come before it. The application argument lands at
    // index 6, which the debug trace test relies on.
    return {b.exe.string(),
            "-classpath",
            b.appDir.string() + "/a.jar:b.jar",
            "-Xmx64m",
            "-Dtarnwick.app-path=" + b.exe.string(),
            "probe.Probe",
            argument};
}

TEST_F(StandIn, PassesTheExactCommandLineAndLibraryPath) {
    const Bundle b(tmp.path, "Demo", &kFakeCfg, Runtime::Fake);
    const std::vector<std::string> args = fakeArgs(b, "x y");
    struct Row {
        const char* what;
        // Kept apart from the value because an unset variable and an empty one are different
        // cases, though both must give just the application folder.
        bool set;
        std::string dyld;
        std::string expected;
    };
    const std::string appDir = b.appDir.string();
    // The last two rows show that entries are compared as text: an exact match is not added again,
    // but the same folder with a trailing slash counts as different, so the folder is appended
    // after it.
    const Row rows[] = {
        // An empty entry would make the loader search the working directory.
        {"unset", false, "", appDir},
        {"empty", true, "", appDir},
        {"other entries", true, "/x:/y", "/x:/y:" + appDir},
        {"already listed", true, "/x:" + appDir, "/x:" + appDir},
        {"listed with a trailing slash", true, "/x:" + appDir + "/",
         "/x:" + appDir + "/:" + appDir},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The rows share one bundle and one record path. Without this, a launch that recorded
        // nothing could pass on the file left by the row before.
        fs::remove(record());
        ProcessOptions o = options();
        if (row.set) o.setEnv["DYLD_LIBRARY_PATH"] = row.dyld;
        const ProcessResult r = runProcess(command(b.exe), o);
        ASSERT_EQ(r.exitCode, 0) << describe(r);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(readFile(record()), expectedRecord(b, args, row.expected, 1));
    }
}

TEST_F(StandIn, SecondEntryOfMainLaunchesTheSameJvm) {
    const Bundle b(tmp.path, "Demo", &kFakeCfg, Runtime::Fake);
    ProcessOptions o = options();
    o.setEnv["FAKE_JLI_REENTER"] = "1";
    const ProcessResult r = runProcess(command(b.exe, {"cli-arg"}), o);
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> args = fakeArgs(b, "cli-arg");
    const std::string lib = b.appDir.string();
    // The second call must get the same arguments and the same library path as the first. A second
    // entry that appended the application folder again would show it twice in the depth 2 record.
    EXPECT_EQ(readFile(record()),
              expectedRecord(b, args, lib, 1) + expectedRecord(b, args, lib, 2) + "reentry rc=0\n");
}

TEST_F(StandIn, NonZeroStartResultFails) {
    const Bundle b(tmp.path, "Demo", &kFakeCfg, Runtime::Fake);
    ProcessOptions o = options();
    o.setEnv["FAKE_JLI_RC"] = "3";
    const ProcessResult r = runProcess(command(b.exe), o);
    EXPECT_EQ(r.exitCode, 1) << describe(r);
    // The library's result of 3 is not passed on: the process ends with 1 and this single line.
    EXPECT_EQ(r.err, "Failed to launch JVM\n");
}

// The trace prints the bundle's paths and the user's arguments, which may hold anything a
// terminal acts on or a line feed: escaped as the error line is, each event stays one line.
TEST_F(StandIn, DebugTraceEscapesControlCharacters) {
    // The first three strings are the raw input and the last three are how the trace must show
    // them. A tab is shown as \t, other controls as \x and two hex digits. The C1 literal is split
    // after \x9B because a hex escape would otherwise swallow the digits of "31m".
    const struct {
        const char* what;
        std::string folder, name, arg;
        std::string shownFolder, shownName, shownArg;
    } rows[] = {
        {"ESC in a folder", "red\x1b[31m", "Demo", "a", "red\\x1b[31m", "Demo", "a"},
        {"BEL in the executable's name", "apps", "De\amo", "a", "apps", "De\\x07mo", "a"},
        {"a line feed in a folder and an argument", "two\nlines", "Demo", "x\ny", "two\\x0alines",
         "Demo", "x\\x0ay"},
        {"a C1 control in a folder and a tab in an argument",
         "csi\xC2\x9B"
         "31m",
         "Demo", "a\tb", "csi\\xc2\\x9b31m", "Demo", "a\\tb"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const TempDir dir;
        fs::create_directories(dir.path / row.folder);
        const Bundle b(dir.path / row.folder, row.name, &kFakeCfg, Runtime::Fake);
        ProcessOptions o = options();
        o.setEnv["TARNWICK_DEBUG"] = "true";
        const ProcessResult r = runProcess(command(b.exe, {row.arg}), o);
        ASSERT_EQ(r.exitCode, 0) << describe(r);

        // Built from the escaped names, so the pieces below match only if each path was escaped
        // wherever it was printed.
        const std::string root = (dir.path / row.shownFolder / (row.shownName + ".app")).string();
        const std::vector<std::string> pieces = {
            "] AppLauncher.cpp:",
            ": Launcher config file path: \"" + root + "/Contents/app/" + row.shownName +
                ".cfg\"\n",
            "\nJvmLauncherLib.cpp:",
            ": jli arg[0]: [" + root + "/Contents/MacOS/" + row.shownName + "]\n",
            ": jli arg[6]: [" + row.shownArg + "]\n"};
        for (const std::string& piece : pieces) {
            EXPECT_NE(r.err.find(piece), std::string::npos) << piece << "\n" << r.err;
        }
        // Every line is one whole event, and nothing but the line ends is a control.
        size_t start = 0;
        // Cuts the output at each line feed. An unescaped line feed inside a path or argument
        // would leave a remainder that lacks both known prefixes and fail the next check.
        for (size_t nl; (nl = r.err.find('\n', start)) != std::string::npos; start = nl + 1) {
            const std::string line = r.err.substr(start, nl - start);
            EXPECT_TRUE(line.rfind("[TRACE] ", 0) == 0 || line.rfind("JvmLauncherLib.cpp:", 0) == 0)
                << line;
            for (const char ch : line) {
                // Where char is signed, bytes from 0x80 up are negative and would fail this
                // comparison without the cast.
                EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << line;
            }
            // The C1 control is encoded as two bytes that are both above 0x20, so the loop over
            // single bytes cannot catch it.
            EXPECT_EQ(line.find("\xC2\x9B"), std::string::npos) << line;
        }
        // Holds only if the output ended with a line feed, so no partial event is left over.
        EXPECT_EQ(start, r.err.size()) << r.err;
    }
}

// Failures a user meets: exit code 1 and exactly one line on standard error.
TEST(UserErrors, EachEndsWithOneClearLine) {
    struct Row {
        const char* what;
        const char* cfg;  // null: no configuration file
        Runtime runtime;
        std::string (*expected)(const Bundle&);
        // Set where the message ends in the dynamic loader's own error text, which differs between
        // systems; only the part before it is compared.
        bool prefixOnly;
    };
    const Row rows[] = {
        {"missing configuration", nullptr, Runtime::Fake,
         [](const Bundle& b) {
             return "Error opening \"" + b.cfgPath.string() + "\" file: No such file or directory";
         },
         false},
        {"malformed configuration", "; comment\n\n[Application\napp.mainclass=x\n", Runtime::Fake,
         [](const Bundle& b) {
             return "Error parsing [" + b.cfgPath.string() + "] file at 3: Missing ']' character";
         },
         false},
        {"missing runtime", "[Application]\napp.mainclass=x\n", Runtime::Missing,
         [](const Bundle& b) {
             return "Failed to find JVM in \"" + b.runtimeDir.string() + "\" directory.";
         },
         false},
        {"library that does not load", "[Application]\napp.mainclass=x\n", Runtime::Text,
         [](const Bundle& b) {
             return "dlopen(" + (b.runtimeDir / "Contents/Home/lib/libjli.dylib").string() +
                    ") failed. Error: ";
         },
         true},
        {"library without JLI_Launch", "[Application]\napp.mainclass=x\n", Runtime::NoJli,
         [](const Bundle& b) {
             return "dlsym(" + (b.runtimeDir / "Contents/Home/lib/libjli.dylib").string() +
                    ", JLI_Launch) failed. Error: ";
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const TempDir tmp;
        const std::string cfg = row.cfg != nullptr ? row.cfg : "";
        // A null pointer means that no configuration file is written, which is not the same as an
        // empty one. The empty string above only stands in so that row.cfg is not read when null.
        const Bundle b(tmp.path, "Demo", row.cfg != nullptr ? &cfg : nullptr, row.runtime);
        const ProcessResult r = runProcess(command(b.exe), quietOptions());
        EXPECT_EQ(r.exitCode, 1) << describe(r);
        EXPECT_EQ(r.out, "");
        const std::string expected = row.expected(b);
        if (row.prefixOnly) {
            EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
            // The first line feed must also be the last character, which makes the output exactly
            // one line.
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        } else {
            EXPECT_EQ(r.err, expected + "\n");
        }
    }
}

TEST(UserErrors, UnreadableConfiguration) {
    const TempDir tmp;
    const Bundle b(tmp.path, "Demo", nullptr, Runtime::Fake);
    // A directory at the configuration's path gets past the missing-file case. The wording is not
    // fixed here, only that there is one line and that it names the path.
    fs::create_directory(b.cfgPath);  // opens, but cannot be read
    const ProcessResult r = runProcess(command(b.exe), quietOptions());
    EXPECT_EQ(r.exitCode, 1) << describe(r);
    // On empty output both sides are npos and this passes; the search for the path below is what
    // fails then.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(b.cfgPath.string()), std::string::npos) << r.err;
}

TEST(UserErrors, DebugTraceShowsTheStepsAndTheErrorEventBeforeTheMessage) {
    const TempDir tmp;
    const std::string cfg = "[Application]\napp.mainclass=x\n";
    const Bundle b(tmp.path, "Demo", &cfg, Runtime::Missing);
    ProcessOptions o = quietOptions();
    o.setEnv["TARNWICK_DEBUG"] = "true";
    const ProcessResult r = runProcess(command(b.exe), o);
    EXPECT_EQ(r.exitCode, 1) << describe(r);
    const std::string message =
        "Failed to find JVM in \"" + b.runtimeDir.string() + "\" directory.";
    // The error event, the bare message for the user and the closing trace must come in that
    // order. The message follows "caught" directly in the same piece, so nothing may be printed
    // between the two.
    const std::vector<std::string> inOrder = {
        "[TRACE] app.cpp:",
        ": Entering launch\n",
        "[TRACE] AppLauncher.cpp:",
        ": Launcher config file path: \"" + b.cfgPath.string() + "\"\n",
        ": Property \"app.runtime\" not found in \"Application\" section of launcher config "
        "file. Using Java runtime from \"" +
            b.runtimeDir.string() + "\" directory\n",
        "[ERROR] app.cpp:",
        ": Exception with message 'AppLauncher.cpp(",
        ") at findJvmLib(): " + message + "' caught\n" + message + "\n",
        ": Exiting launch (entered at app.cpp:",
    };
    size_t at = 0;
    for (const std::string& piece : inOrder) {
        SCOPED_TRACE(piece);
        const size_t found = r.err.find(piece, at);
        ASSERT_NE(found, std::string::npos) << r.err;
        // Moving past each match forces the next piece to come later, so text that occurs more
        // than once cannot be matched at an earlier place.
        at = found + piece.size();
    }
}

}  // namespace
