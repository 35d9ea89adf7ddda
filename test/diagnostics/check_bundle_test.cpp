// check-bundle on small real bundles, one mistake each, and on the bundles the launcher starts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "Bundle.h"

using namespace e2e;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::runProcess;

namespace {

enum Kind { E, W };  // error, warning

// One finding that a row asks for. The words are searched for one by one as substrings and their
// order is not checked, so a row pins the parts of the text that carry meaning and leaves the rest
// free.
struct Expected {
    size_t line;  // 0: a finding of no line
    Kind kind;
    std::vector<std::string> words;  // each must appear in the text
    const char* file = nullptr;      // relative to the bundle; null: the configuration
};

// A finding as printed: "<cfg>[:<line>]: error|warning: <text>".
struct Printed {
    size_t line = 0;
    Kind kind = E;
    std::string text;
};

// Splits at line feeds and drops what follows the last one: "a\nb\n" gives "a" and "b", but "a\nb"
// gives "a" alone. Output whose summary lacks its line feed therefore comes out one line short and
// fails the count in expectFindings.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        result.push_back(text.substr(start, nl - start));
    }
    return result;
}

// False when `line` is not in the form compilers use for `cfg`.
bool parse(const std::string& line, const std::string& cfg, Printed& out) {
    // A prefix match is not enough by itself: for "/x/Demo.cfg" a line about "/x/Demo.cfg2" gets
    // past here, but then neither a number nor a tag follows at `at`, and the function ends with
    // false.
    if (line.rfind(cfg, 0) != 0) return false;
    size_t at = cfg.size();
    // Reading line[at] is defined even when the line ends right after the path: std::string gives
    // '\0' at index size(), which is neither ':' nor a digit. The same '\0' ends the digit loop at
    // the latest. With "/x/Demo.cfg:10: error: no" the path is 11 characters long, so `at` is 11,
    // the digits run from 12 up to 14, the line is 10 and `at` moves on to the second colon.
    if (line[at] == ':' && std::isdigit(static_cast<unsigned char>(line[at + 1]))) {
        size_t end = at + 1;
        while (std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
        out.line = std::stoul(line.substr(at + 1, end - at - 1));
        at = end;
    }
    for (const auto& [tag, kind] : {std::pair<const char*, Kind>{": error: ", E},
                                    std::pair<const char*, Kind>{": warning: ", W}}) {
        // The tag takes in the colon before it and the space after it, so the text kept starts at
        // the first letter of the message. `at` is at most the line's length, which compare
        // accepts without throwing.
        if (line.compare(at, std::string(tag).size(), tag) == 0) {
            out.kind = kind;
            out.text = line.substr(at + std::string(tag).size());
            return true;
        }
    }
    return false;
}

ProcessResult check(const fs::path& bundle) {
    ProcessOptions options = quietOptions();
    options.timeoutSeconds = 30;  // nothing it reads may block it
    return runProcess({CHECK_BUNDLE, bundle.string()}, options);
}

// Exactly the expected findings in order, the summary and the exit code that go with them; a
// finding about another file than `cfg` names it relative to `root`.
void expectFindings(const ProcessResult& r, const std::string& cfg,
                    const std::vector<Expected>& expected, const fs::path& root = {}) {
    // The ASSERT macros return from this function alone, which is why it returns void; the caller
    // goes on with its next row. Findings belong on standard output, so text on standard error
    // fails the check at once.
    ASSERT_EQ(r.err, "") << describe(r);
    const std::vector<std::string> out = lines(r.out);
    // One line more than the findings: the summary. This has to be settled before the loop, which
    // indexes `out` by the expected findings.
    ASSERT_EQ(out.size(), expected.size() + 1) << r.out;
    size_t errors = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(out[i]);
        Printed p;
        // An expected finding with a file must start with that file's path under `root`, one
        // without a file with `cfg`. A caller whose findings name files has to pass `root`, or the
        // path compared stays relative.
        ASSERT_TRUE(parse(out[i], expected[i].file ? (root / expected[i].file).string() : cfg, p));
        EXPECT_EQ(p.line, expected[i].line);
        EXPECT_EQ(p.kind, expected[i].kind);
        for (const std::string& word : expected[i].words) {
            EXPECT_NE(p.text.find(word), std::string::npos) << word;
        }
        errors += expected[i].kind == E ? 1 : 0;
    }
    const size_t warnings = expected.size() - errors;
    // The summary is rebuilt from the expected kinds: two errors and one warning give "2 errors, 1
    // warning", an empty list gives "0 errors, 0 warnings". The singular is for exactly 1.
    EXPECT_EQ(out.back(), std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") +
                              std::to_string(warnings) +
                              (warnings == 1 ? " warning" : " warnings"));
    EXPECT_EQ(r.exitCode, errors == 0 ? 0 : 1);
}

const std::string kGood =
    "[Application]\n"
    "app.mainclass=hello.Main\n"
    "app.classpath=$APPDIR/app.jar:$ROOTDIR/Contents/app/lib/*\n"
    "[JavaOptions]\n"
    "java-options=-Xmx64m\n"
    "[ArgOptions]\n"
    "arguments=a\n";

// The bundle's links to the build tree replaced by what they name (hard links where the file
// system allows): a link out of the bundle is a finding of its own.
void ownCopies(const Bundle& b) {
    // Collected first and replaced afterwards, because changing a folder while an iterator walks
    // it leaves open what the iterator still reports. The iterator lists a link to a folder
    // without entering it, so nothing from the link's target is collected.
    std::vector<fs::path> links;
    for (auto it = fs::recursive_directory_iterator(b.root);
         it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_symlink() && fs::read_symlink(it->path()).is_absolute()) {
            links.push_back(it->path());
        }
    }
    for (const fs::path& link : links) {
        const fs::path target = fs::read_symlink(link);
        fs::remove(link);
        std::error_code ec;
        // recursive carries whole folders over, and copy_symlinks keeps links inside such a folder
        // as links instead of copying what they name.
        const auto options = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
        // The error code keeps a failure, for example between two file systems, which hard links
        // cannot cross, from throwing: the fallback below handles it.
        fs::copy(target, link, options | fs::copy_options::create_hard_links, ec);
        if (ec) {
            // A failed attempt may have left part of a folder behind, and a plain copy onto
            // existing files would throw. The second copy reports through an exception, so a
            // bundle that cannot be made stops the test.
            fs::remove_all(link);
            fs::copy(target, link, options);
        }
    }
}

// A stand-in runtime with a class-data archive, and the application's files.
void complete(const Bundle& b) {
    // Comes first because the archive below is written into the runtime: through a link to the
    // build tree it would land there. The JAR files hold the three letters "jar" and are no
    // archives; the rows of EachMistakeAtItsLine expect no finding for that. Rows that need real
    // contents replace them with what jarOf() makes.
    ownCopies(b);
    writeFile(b.appDir / "app.jar", "jar");
    writeFile(b.appDir / "lib/more.jar", "jar");
    writeFile(b.appDir / "splash.png", "png");
    writeFile(b.runtimeDir / "Contents/Home/lib/server/classes.jsa", "archive");
}

// Makes an application file `age` seconds older than now.
void age(const fs::path& file, int seconds) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

// One bundle and what the checker must say about it. The members with defaults come last, so a row
// that needs nothing special gives just its name, its configuration and its findings.
struct Row {
    const char* what;
    std::string cfg;
    std::vector<Expected> expected;
    // Gets the bundle under its first name, before rootName applies, so that the paths in Bundle
    // are still valid.
    std::function<void(const Bundle&)> adjust = nullptr;  // after the bundle is complete
    Runtime runtime = Runtime::Fake;
    // A folder name can be the mistake itself: "a:b" holds the separator of path lists, and
    // "$APPDIR" brings the macro's name back with the very path that replaces it.
    const char* parent = "apps";  // the folder that holds Demo.app
    bool noCfg = false;
    const char* rootName = nullptr;  // the bundle's folder, renamed from Demo.app at the end
};

// "$ROOTDIR" and 64,000 times "ROOTDIR": under a root ending in '$' each pass would resolve one
// name that the one before formed.
const std::string kNamesFormedByTheRoot = [] {
    std::string value = "$ROOTDIR";
    for (int i = 0; i < 64000; ++i) value += "ROOTDIR";
    return value;
}();

// The start of a Java class file of version 65: its constant pool follows the version.
const std::string kClassFile =
    std::string("\xca\xfe\xba\xbe\0\0\0\x41\0\x1d\x0a\0\x02\0\x03\x07\0\x04", 18) +
    std::string(30, '\0');

// A Mach-O file of no code: thin for one CPU type, universal for several (arm64 0x0100000c,
// x86_64 0x01000007), each slice a 64-bit header of `fileType` without load commands.
std::string machO(const std::vector<uint32_t>& cpus, uint32_t fileType) {
    // Least significant byte first: 0xfeedfacf becomes cf fa ed fe. Converting to char keeps the
    // low eight bits, so no masks are needed.
    const auto le = [](uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    // The header of a universal file is big-endian, whatever the byte order of its slices.
    const auto be = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    const auto thin = [&](uint32_t cpu) {
        // Four fields of 4 bytes and 16 zero bytes make the 32 bytes of a 64-bit header; the
        // number of load commands is among the zeros.
        return le(0xfeedfacf) + le(cpu) + le(0) + le(fileType) + std::string(16, '\0');
    };
    if (cpus.size() == 1) return thin(cpus[0]);
    std::string out = be(0xcafebabe) + be(static_cast<uint32_t>(cpus.size()));
    for (size_t i = 0; i < cpus.size(); ++i) {
        // The offsets are promised here before the slices exist: 4096 for the first, 8192 for the
        // second. 32 is the slice's size and 12 its alignment as a power of two, 2^12 = 4096. The
        // loop below has to place the slices at just these offsets.
        out += be(cpus[i]) + be(0) + be(static_cast<uint32_t>(4096 * (i + 1))) + be(32) + be(12);
    }
    for (const uint32_t cpu : cpus) {
        // Pads with zeros up to the next multiple of 4096. For two CPU types the header is 8 + 2 *
        // 20 = 48 bytes, which grows to 4096; with the first slice it is 4128, which grows to
        // 8192, as promised above.
        out.resize(4096 * ((out.size() + 4095) / 4096), '\0');
        out += thin(cpu);
    }
    return out;
}

// Writes a new file at `path`: the bundle's files may be hard links to the build's.
void replaceFile(const fs::path& path, const std::string& text) {
    // Removing takes away the bundle's name for the file and leaves the build's file as it is.
    // Writing without this step could go into the file that both names share. A path that does not
    // exist yet is no error.
    fs::remove(path);
    writeFile(path, text);
}

constexpr uint32_t kArm64 = 0x0100000c;
constexpr uint32_t kX86_64 = 0x01000007;

// A binary property list of one dictionary, {"CFBundleExecutable": "Demo"}, as plistlib and
// Apple's tools write one: "bplist00", the objects, their offsets, a trailer of 32 bytes.
const std::string kBinaryPlist =
    std::string("bplist00\xd1\x01\x02\x5f\x10\x12", 14) + "CFBundleExecutable" + "\x54" + "Demo" +
    std::string("\x08\x0b\x20\0\0\0\0\0\0\x01\x01", 11) + std::string(7, '\0') + "\x03" +
    std::string(8, '\0') + std::string(7, '\0') + "\x25";

// Makes the row's bundle and checks it for exactly the row's findings.
void checkRow(const Row& row) {
    SCOPED_TRACE(row.what);
    const TempDir tmp;
    fs::create_directories(tmp.path / row.parent);
    const Bundle b(tmp.path / row.parent, "Demo", row.noCfg ? nullptr : &row.cfg, row.runtime);
    complete(b);
    if (row.adjust) row.adjust(b);
    fs::path root = b.root;
    fs::path cfg = b.cfgPath;
    if (row.rootName != nullptr) {
        // Comes last because the adjustments work with the paths in `b`, which name the old folder
        // from here on. `root` and `cfg` are therefore made anew for the check.
        root = b.root.parent_path() / row.rootName;
        fs::rename(b.root, root);
        cfg = root / "Contents/app/Demo.cfg";
    }
    expectFindings(check(root), cfg.string(), row.expected, root);
}

TEST(CheckBundle, EachMistakeAtItsLine) {
    const Row rows[] = {
        {"clean", kGood, {}},
        {"a fresh class-data cache",
         "[Application]\napp.mainclass=x\n[JavaOptions]\n"
         "java-options=-XX:SharedArchiveFile=$APPDIR/app.jsa\n"
         "java-options=-XX:AOTCache=$APPDIR/app.aot\n",
         {},
         [](const Bundle& b) {
             // The application's files are made 100 seconds old, so the caches written next are
             // clearly newer, even where file times are coarse.
             for (const char* f : {"app.jar", "lib/more.jar", "splash.png", "Demo.cfg"}) {
                 age(b.appDir / f, 100);
             }
             writeFile(b.appDir / "app.jsa", "cache");
             writeFile(b.appDir / "app.aot", "cache");
         }},
        // Errors.
        {"no configuration file",
         "",
         {{0, E, {"Error opening \"", "Demo.cfg\" file: No such file or directory"}}},
         nullptr,
         Runtime::Fake,
         "apps",
         true},
        {"a header without ']'",
         "; comment\n\n[Application\napp.mainclass=x\n",
         {{3, E, {"Error parsing [", "Demo.cfg] file at 3: Missing ']' character"}}}},
        {"nothing to start",
         "[Application]\napp.classpath=$APPDIR/app.jar\n",
         {{0,
           E,
           {"Nothing to start in \"",
            "/Contents/app/Demo.cfg\": no app.mainclass, app.mainjar or app.mainmodule in "
            "[Application]; the launcher stops with this error before the JVM starts"}}}},
        {"a main JAR that does not exist",
         "[Application]\napp.mainjar=$APPDIR/main.jar\n",
         {{2, E, {"app.mainjar", "/Contents/app/main.jar\"", "does not exist"}}}},
        {"a class path entry that does not exist",
         "[Application]\napp.mainclass=x\napp.classpath=$APPDIR/app.jar:$APPDIR/gone.jar\n",
         {{3, E, {"app.classpath", "gone.jar", "does not exist"}}}},
        {"a module path entry that does not exist",
         "[Application]\napp.mainmodule=m/m.Main\napp.modulepath=$APPDIR/modules\n",
         {{3, E, {"app.modulepath", "/Contents/app/modules\"", "does not exist"}}}},
        {"a splash screen that does not exist",
         kGood + "[Application]\napp.mainclass=x\napp.splash=$APPDIR/splash.jpg\n",
         {{8, W, {"section [Application] given again", "line 1"}},
          {10, E, {"app.splash", "splash.jpg", "does not exist"}}}},
        {"a runtime folder that does not exist",
         "[Application]\napp.mainclass=x\napp.runtime=$ROOTDIR/jre\n",
         {{3, E, {"app.runtime", "/jre\"", "does not exist"}}}},
        {"no launcher library in the runtime",
         kGood,
         {{0,
           E,
           {"Failed to find JVM in \"",
            "/Contents/runtime\" directory. Looked for "
            "Contents/Home/lib/libjli.dylib and "
            "Contents/Home/lib/jli/libjli.dylib"}}},
         nullptr,
         Runtime::Missing},
        // A Linux image has lib/libjli.so, which the tests' runtimes link as libjli.dylib.
        {"a Linux runtime as the bundle's Contents/Home",
         kGood,
         {{0,
           E,
           {"Failed to find JVM", "Looked for",
            "only Contents/Home/lib/libjli.so is there: this is a Linux runtime"}}},
         [](const Bundle& b) {
             const fs::path lib = b.runtimeDir / "Contents/Home/lib";
             fs::rename(lib / "libjli.dylib", lib / "libjli.so");
         }},
        {"a Linux runtime copied in as it is",
         kGood,
         {{0, E, {"Failed to find JVM", "only lib/libjli.so is there: this is a Linux runtime"}}},
         [](const Bundle& b) {
             fs::create_directories(b.runtimeDir / "lib");
             fs::rename(b.runtimeDir / "Contents/Home/lib/libjli.dylib",
                        b.runtimeDir / "lib/libjli.so");
         }},
        {"a path longer than the system takes",
         [] {
             // 2,000 times 3 characters make 6,000, past the longest path of Linux (4,096 bytes)
             // and macOS (1,024). The row therefore expects another text than "does not exist".
             std::string deep;
             for (int i = 0; i < 2000; ++i) deep += "ab/";
             return "[Application]\napp.mainclass=x\napp.classpath=$APPDIR/" + deep + "x.jar\n";
         }(),
         {{3, E, {"app.classpath names \"", "which is too long for the system"}}}},
        {"CFBundleExecutable given as an integer",
         kGood,
         {{0,
           E,
           {"CFBundleExecutable in Contents/Info.plist is not a string: \"<integer>\""},
           "Contents/Info.plist"}},
         [](const Bundle& b) {
             // The string after the next key belongs to CFBundleName. A reader that looked for the
             // first <string> after CFBundleExecutable would take "Other" for the executable; the
             // expected finding shows the integer instead.
             writeFile(b.root / "Contents/Info.plist",
                       "<plist><dict>\n<key>CFBundleExecutable</key>\n<integer>1</integer>\n"
                       "<key>CFBundleName</key>\n<string>Other</string>\n</dict></plist>\n");
         }},
        // Legal markup inside the value, or a file cut short: not read, and said.
        {"CFBundleExecutable in a CDATA section",
         kGood,
         {{0,
           W,
           {"CFBundleExecutable in Contents/Info.plist is cut short or holds markup",
            "\"<![CDATA[Demo]]></string>", "as if it named no executable"},
           "Contents/Info.plist"}},
         [](const Bundle& b) {
             // To an XML parser this is the name Demo. The checker is expected to warn and go on
             // without the name, and as Demo has its own configuration, the bundle has no further
             // finding.
             writeFile(b.root / "Contents/Info.plist",
                       "<plist><dict><key>CFBundleExecutable</key><string><![CDATA[Demo]]>"
                       "</string></dict></plist>\n");
         }},
        {"Info.plist cut short in CFBundleExecutable",
         kGood,
         {{0, W, {"is cut short or holds markup", "\"Demo\""}, "Contents/Info.plist"}},
         [](const Bundle& b) {
             writeFile(b.root / "Contents/Info.plist",
                       "<plist><dict><key>CFBundleExecutable</key><string>Demo");
         }},
        // Neither may block the checker.
        {"a FIFO for Info.plist",
         kGood,
         {{0,
           E,
           {"Contents/Info.plist cannot be read: not a regular file"},
           "Contents/Info.plist"}},
         [](const Bundle& b) {
             // Opening a FIFO to read waits until some process opens it to write, and none does
             // here. A checker that opened it that way would run into the time limit set in
             // check().
             ASSERT_EQ(mkfifo((b.root / "Contents/Info.plist").c_str(), 0644), 0);
         }},
        {"a FIFO for the executable",
         kGood,
         {{0, E, {"the executable \"", "/Contents/MacOS/Demo\" is not a regular file"}}},
         [](const Bundle& b) {
             fs::remove(b.exe);
             ASSERT_EQ(mkfifo(b.exe.c_str(), 0755), 0);
         }},
        // Only links that stay inside the bundle are fine, wherever they go on the way.
        {"links out of the bundle and links to nothing",
         kGood,
         {{0,
           E,
           {"link to \"b\" is a loop: following it leads back through links"},
           "Contents/app/a"},
          {0, E, {"link to \"a\" is a loop"}, "Contents/app/b"},
          {0, E, {"link to \"/etc\" leads out of the bundle, to \"/etc\""}, "Contents/app/etc"},
          {0, E, {"link to \"gone.jar\" leads nowhere"}, "Contents/app/lib/old.jar"},
          {0, E, {"link to \"../../../..\" leads out of the bundle"}, "Contents/app/lib/up"},
          {0, E, {"link to \"loop\" is a loop", "without end"}, "Contents/loop"}},
         [](const Bundle& b) {
             fs::create_symlink("/etc", b.appDir / "etc");
             fs::create_symlink("gone.jar", b.appDir / "lib/old.jar");
             // A relative target counts from the folder that holds the link. Four steps up from
             // Contents/app/lib pass app, Contents and Demo.app and end in the folder around the
             // bundle.
             fs::create_symlink("../../../..", b.appDir / "lib/up");
             fs::create_symlink("loop", b.root / "Contents/loop");
             fs::create_symlink("b", b.appDir / "a");
             fs::create_symlink("a", b.appDir / "b");
             fs::create_symlink("../app.jar", b.appDir / "lib/same.jar");
             // This one also climbs out of Demo.app, but comes back in by name and ends at
             // Contents/app, above the link itself. It must bring no finding, and a walk that
             // followed it would go round without end.
             fs::create_symlink("../../../../Demo.app/Contents/app", b.appDir / "lib/back");
             fs::create_directory_symlink("../MacOS", b.appDir / "bin");
         }},
        {"no launcher library in the runtime that app.runtime names",
         kGood + "[Application]\napp.mainclass=x\napp.runtime=$APPDIR\n",
         {{8, W, {"given again"}}, {10, E, {"Failed to find JVM in \"", "/Contents/app\""}}}},
        {"a bundle path holding ':'",
         kGood,
         {{0, E, {"bundle path", "a:b", "holds ':'"}}},
         nullptr,
         Runtime::Fake,
         "a:b"},
        {"a value holding a NUL byte",
         kGood + "arguments=a" + '\0' + "b\n",
         {{8, E, {"arguments value holds a NUL byte", "\"a\\x00b\""}}}},
        {"macros that never settle",
         "[Application]\napp.mainclass=x\napp.classpath=$APPDIR/app.jar\n",
         {{3, E, {"Failed to expand macros in \"$APPDIR/app.jar\""}}},
         nullptr,
         Runtime::Fake,
         "$APPDIR"},
        {"a value that keeps forming names under a root ending in $",
         "[Application]\napp.mainclass=x\n[ArgOptions]\narguments=" + kNamesFormedByTheRoot + "\n",
         {{4, E, {"Failed to expand macros in \"$ROOTDIRROOTDIR"}}},
         nullptr,
         Runtime::Fake,
         "apps",
         false,
         "x$"},
        {"an executable that is a link out of the bundle",
         kGood,
         {{0, E, {"the executable is a link to \"", "/elsewhere/Demo\""}}},
         [](const Bundle& b) {
             const fs::path elsewhere = b.root.parent_path() / "elsewhere/Demo";
             fs::create_directories(elsewhere.parent_path());
             fs::rename(b.exe, elsewhere);
             fs::create_symlink(elsewhere, b.exe);
         }},
        {"a runtime folder whose name ends in a backslash",
         "[Application]\napp.mainclass=x\napp.runtime=$ROOTDIR/rt\\\n",
         {},
         [](const Bundle& b) { fs::rename(b.runtimeDir, b.root / "rt\\"); }},
        // Warnings.
        {"a mistyped section name",
         "[Aplication]\napp.mainclass=x\n",
         {{0, E, {"Nothing to start in \""}},
          {1, W, {"unknown section [Aplication]", "did you mean 'Application'?"}}}},
        {"a section name in other letter case",
         kGood + "[javaoptions]\njava-options=-Xss1m\n",
         {{8, W, {"unknown section [javaoptions]", "did you mean 'JavaOptions'?"}}}},
        {"a mistyped property name",
         kGood + "[Application]\napp.mainclass=x\napp.mainclas=y\n",
         {{8, W, {"given again"}},
          {10, W, {"unknown property name \"app.mainclas\"", "did you mean 'app.mainclass'?"}}}},
        {"java-option for java-options",
         kGood + "java-option=-Xmx1g\n",
         {{8, W, {"unknown property name \"java-option\"", "did you mean 'java-options'?"}}}},
        {"a name that is nothing like a known one",
         kGood + "colour=red\n",
         {{8, W, {"unknown property name \"colour\" in section [ArgOptions]"}}}},
        // One finding for the file, and one for each error the carriage returns make.
        {"CR LF line ends",
         "[Application]\r\napp.mainclass=x\r\napp.classpath=$APPDIR/app.jar\r\n",
         {{0, W, {"3 lines end in CR LF; convert the file to LF line endings"}},
          {2, W, {"app.mainclass \"x\\r\" ends in a carriage return", "will not find it"}},
          {3, E, {"app.classpath", "app.jar\\r\"", "does not exist"}}}},
        {"a known name without '='",
         kGood + "[Application]\napp.mainclass=x\napp.splash\n",
         {{8, W, {"given again"}},
          {10, W, {"no '=' after app.splash: its value is empty"}},
          {10, W, {"empty path in app.splash"}}}},
        {"CR LF after a name alone",
         kGood + "[Application]\napp.mainclass=x\napp.mainclass\r\n",
         {{0, W, {"1 line ends in CR LF"}},
          {8, W, {"given again"}},
          {10, W, {"carriage return", "name \"app.mainclass\\r\"", "dropped"}}}},
        {"a byte-order mark",
         "\xEF\xBB\xBF" + kGood,
         {{0, E, {"Nothing to start in \""}},
          {1, W, {"byte-order mark", "[Application]"}},
          {2, W, {"before the first section", "app.mainclass=hello.Main"}},
          {3, W, {"before the first section", "app.classpath"}}}},
        {"white space before '='",
         kGood + "[Application]\napp.mainclass=x\napp.mainclass =y\n",
         {{8, W, {"given again"}},
          {10, W, {"white space around the name \"app.mainclass \" before '='"}}}},
        {"white space before a name",
         kGood + "\targuments=b\n",
         {{8, W, {"white space around the name \"\\targuments\""}}}},
        {"white space before a header",
         kGood + " [JavaOptions]\n",
         {{8, W, {"white space before '['", "not read as a header"}}}},
        {"white space inside the brackets",
         kGood + "[ JavaOptions ]\njava-options=-Xss1m\n",
         {{8, W, {"white space inside the brackets of [ JavaOptions ]"}}}},
        {"lines before the first section",
         "app.mainclass=y\n" + kGood,
         {{1, W, {"before the first section", "app.mainclass=y"}}}},
        {"main class and main JAR",
         "[Application]\napp.mainclass=x\napp.mainjar=$APPDIR/app.jar\n",
         {{3, W, {"app.mainjar given with app.mainclass (line 2)"}}}},
        {"main module and main class",
         "[Application]\napp.mainmodule=m/m.Main\napp.modulepath=$APPDIR/lib\napp.mainclass=x\n",
         {{4, W, {"app.mainclass given with app.mainmodule (line 2)"}}}},
        {"two module path values",
         "[Application]\napp.mainmodule=m/m.Main\napp.modulepath=$APPDIR/lib\n"
         "app.modulepath=$APPDIR\n",
         {{4, W, {"app.modulepath given again (line 3)", "only the last --module-path"}}}},
        {"a relative path",
         "[Application]\napp.mainclass=x\napp.classpath=app.jar\n",
         {{3, W, {"relative path \"app.jar\" in app.classpath", "'/' when Finder"}}}},
        // The user's Mac has the bundle, not the packager's disk: judged once expanded, and only
        // the value's paths, not a URL's or the folders every Mac has.
        {"absolute paths outside the bundle",
         "[Application]\napp.mainclass=x\n"
         "app.classpath=$APPDIR/app.jar:/etc:$ROOTDIR/../lib.jar:$BINDIR/../app/lib/*\n"
         "app.splash=$APPDIR/../app/splash.png\n"
         "[JavaOptions]\n"
         "java-options=-Djava.library.path=$APPDIR/lib:/usr/lib/jni\n"
         "java-options=-javaagent:$ROOTDIR/../agent.jar=verbose\n"
         "java-options=-Dsite=https://example.com/x\n"
         "java-options=-Djava.io.tmpdir=/tmp\n"
         "java-options=-Djava.security.egd=file:/dev/./urandom\n"
         "java-options=-Dhome=$ROOTDIR/Contents/app:$APPDIR\n",
         {{3, W, {"app.classpath names \"/etc\", outside the bundle", "through $APPDIR"}},
          {3, W, {"app.classpath names \"", "/apps/Demo.app/../lib.jar\", outside the bundle"}},
          {6, W, {"java-options names \"/usr/lib/jni\", outside the bundle"}},
          {7, W, {"java-options names \"", "/Demo.app/../agent.jar\", outside the bundle"}}},
         [](const Bundle& b) { writeFile(b.root.parent_path() / "lib.jar", "jar"); }},
        {"a runtime outside the bundle",
         "[Application]\napp.mainclass=x\napp.runtime=$ROOTDIR/../rt\n",
         {{3, W, {"app.runtime names \"", "/Demo.app/../rt\", outside the bundle"}}},
         [](const Bundle& b) { fs::rename(b.runtimeDir, b.root.parent_path() / "rt"); }},
        {"a single-valued property given twice",
         "[Application]\napp.mainclass=x\napp.classpath=$APPDIR/app.jar\napp.mainclass=y\n",
         {{4, W, {"app.mainclass given again (line 2)", "only the last value counts"}}}},
        {"an empty java-options value",
         kGood + "[JavaOptions]\njava-options=\n",
         {{8, W, {"section [JavaOptions] given again", "line 4"}},
          {9, W, {"empty java-options value"}}}},
        {"a property in a section that does not read it",
         kGood + "[Application]\napp.mainclass=x\njava-options=-Xmx1g\n",
         {{8, W, {"given again"}},
          {10, W, {"java-options is not read in section [Application], only in [JavaOptions]"}}}},
        {"a runtime for another processor",
         kGood,
         {{0, W, {"the runtime is CPU type 18", "but the launcher is"}}},
         [](const Bundle& b) {
             const fs::path lib = b.runtimeDir / "Contents/Home/lib/libjli.dylib";
             fs::remove(lib);
             // Both sides need a Mach-O header before CPU types can be compared, so the launcher
             // is replaced as well, by an arm64 one. 2 is the file type of a Mach-O executable and
             // 6 that of a dynamic library. The header written for the library has its CPU type in
             // bytes 4 to 7, low byte first: 0x12, which is the 18 in the finding. 13 bytes and 19
             // zeros make 32, as in machO().
             replaceFile(b.exe, machO({kArm64}, 2));
             // A 64-bit Mach-O library header for a PowerPC, which no launcher is built for.
             writeFile(lib, std::string("\xcf\xfa\xed\xfe\x12\0\0\0\0\0\0\0\x06", 13) +
                                std::string(19, '\0'));
         }},
        // The launcher's format and each of its slices against the runtime's.
        {"a Linux runtime in a Mac bundle",
         kGood,
         {{0,
           E,
           {"the runtime's JVM library \"", "/libjli.dylib\" is a Linux (ELF) file",
            "but the launcher is a macOS (Mach-O) file, which cannot load it", "macOS JDK"}}},
         [](const Bundle& b) {
             // Just the launcher changes. The runtime's library stays as the build made it, and
             // the row counts on that being an ELF file.
             replaceFile(b.exe, machO({kArm64, kX86_64}, 2));
         }},
        {"a universal launcher and an x86_64 runtime",
         kGood,
         {{0,
           W,
           {"the launcher has an arm64 slice but the runtime (\"", "\") is x86_64",
            "Macs with Apple silicon run that slice and cannot start the app", "lipo -thin x86_64",
            "a runtime for each architecture"}}},
         [](const Bundle& b) {
             // The launcher has a slice for both processors, the library one for x86_64 alone.
             // That is a warning and not an error: the launcher's x86_64 slice still finds a
             // library it can load.
             replaceFile(b.exe, machO({kArm64, kX86_64}, 2));
             const fs::path lib = b.runtimeDir / "Contents/Home/lib/libjli.dylib";
             fs::remove(lib);
             writeFile(lib, machO({kX86_64}, 6));
         }},
        {"a thin launcher with a universal runtime",
         kGood,
         {},
         [](const Bundle& b) {
             replaceFile(b.exe, machO({kX86_64}, 2));
             const fs::path lib = b.runtimeDir / "Contents/Home/lib/libjli.dylib";
             fs::remove(lib);
             writeFile(lib, machO({kArm64, kX86_64}, 6));
         }},
        // Names the runtime takes for its own options, or for no name.
        {"a main class that is an option of the runtime",
         "[Application]\napp.mainclass=-version\n",
         {{2,
           E,
           {"Nothing to start in \"", "Demo.cfg\": app.mainclass \"-version\" names no class",
            "must not be empty nor start with '-' or a blank", "before the JVM starts"}}}},
        {"an empty main module",
         "[Application]\napp.mainmodule=\n",
         {{2, E, {"app.mainmodule \"\" names no module"}}}},
        {"a main class after a space",
         "[Application]\napp.mainclass= hello.Main\n",
         {{2, E, {"app.mainclass \" hello.Main\" names no class"}}}},
        // Info.plist read as plistlib reads it.
        {"a comment between CFBundleExecutable and its string",
         kGood,
         {},
         [](const Bundle& b) {
             writeFile(b.root / "Contents/MacOS/helper", "#!/bin/sh\n");
             writeFile(b.root / "Contents/Info.plist",
                       "<plist><dict><key>CFBundleExecutable</key>\n  <!-- the launcher -->\n"
                       "  <string>Demo</string></dict></plist>\n");
         }},
        {"a binary Info.plist that names another executable",
         kGood,
         {{0,
           E,
           {"no executable \"Contents/MacOS/Gone\", which CFBundleExecutable"},
           "Contents/Info.plist"},
          {0, E, {"Error opening \"", "/Contents/app/Gone.cfg\" file"}, "Contents/app/Gone.cfg"}},
         [](const Bundle& b) {
             std::string plist = kBinaryPlist;
             // The new name has four letters like the old one, so the length stored before it and
             // the offsets after it stay right. A name of another length would make the file
             // invalid.
             plist.replace(plist.find("Demo"), 4, "Gone");
             writeFile(b.root / "Contents/Info.plist", plist);
         }},
        {"a binary Info.plist cut short",
         kGood,
         {{0,
           W,
           {"Contents/Info.plist is a binary property list that cannot be read",
            "as if it named no executable"},
           "Contents/Info.plist"}},
         [](const Bundle& b) {
             // 50 of the 72 bytes are left. The trailer takes the last 32, from byte 40 on, so it
             // is cut in two and the offsets can no longer be found.
             writeFile(b.root / "Contents/Info.plist", kBinaryPlist.substr(0, 50));
         }},
        // A class file starts with the universal magic and its version where a universal file
        // holds its number of architectures: it is no Mach-O file, whose processors could be
        // compared.
        {"a Java class file for the runtime library",
         kGood,
         {},
         [](const Bundle& b) {
             const fs::path lib = b.runtimeDir / "Contents/Home/lib/libjli.dylib";
             fs::remove(lib);
             // The bytes after the magic, 00 00 00 41, are version 65 in a class file but would be
             // 65 architectures in a universal file. The row demands that the checker draws no
             // comparison from them.
             writeFile(lib, kClassFile);
         }},
        {"a Java class file for the launcher",
         kGood,
         {},
         [](const Bundle& b) {
             fs::remove(b.exe);
             writeFile(b.exe, kClassFile);
         }},
        {"a class-data cache older than the app",
         kGood + "[JavaOptions]\njava-options=-XX:SharedArchiveFile=$APPDIR/app.jsa\n",
         {{8, W, {"given again"}},
          {9, W, {"cache \"", "app.jsa\" older than \"", "make it again"}}},
         [](const Bundle& b) {
             // The reverse of the fresh cache above: here the cache is 100 seconds old, while
             // app.jar and the other files were written just now by complete().
             writeFile(b.appDir / "app.jsa", "cache");
             age(b.appDir / "app.jsa", 100);
         }},
        {"a runtime without a class-data archive",
         kGood,
         {{0, W, {"no default class-data archive", "jlink --generate-cds-archive"}}},
         [](const Bundle& b) {
             // complete() puts this archive into the runtime so that the other rows do not get
             // this warning; here it is taken away again.
             fs::remove(b.runtimeDir / "Contents/Home/lib/server/classes.jsa");
         }},
    };
    for (const Row& row : rows) {
        checkRow(row);
    }
}

// A ZIP archive of stored entries, as `jar --no-compress` writes one: each entry's local header
// and data, then the central directory and its end record.
std::string zipOf(const std::vector<std::pair<std::string, std::string>>& files) {
    // ZIP numbers are stored low byte first; le32 writes the lower half, then the upper one.
    const auto le16 = [](uint32_t v) { return std::string{char(v), char(v >> 8)}; };
    const auto le32 = [&](uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); };
    const auto crc32 = [](const std::string& data) {
        uint32_t crc = 0xffffffff;
        for (const char ch : data) {
            crc ^= static_cast<unsigned char>(ch);
            // The low bit decides whether the polynomial is applied: 0 - 1 wraps to 32 ones, which
            // let it through, and 0 - 0 leaves nothing. The cast above keeps a byte such as 0xca
            // from being sign-extended over the upper 24 bits.
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
        }
        return ~crc;
    };
    std::string out;
    std::string directory;
    for (const auto& [name, data] : files) {
        // The run of fields that the local header and the directory entry have in common, 26 bytes
        // long. The data is stored and not compressed, so the same size stands for both the
        // compressed and the original length.
        const std::string common = le16(10) + le16(0) + le16(0) + le32(0) + le32(crc32(data)) +
                                   le32(uint32_t(data.size())) + le32(uint32_t(data.size())) +
                                   le16(uint16_t(name.size())) + le16(0);
        // Comes before the local header is appended: out.size() is at this moment the offset at
        // which that header will start, 0 for the first file. In the other order the directory
        // would point behind the entry.
        directory += le32(0x02014b50) + le16(20) + common + le16(0) + le16(0) + le16(0) + le32(0) +
                     le32(uint32_t(out.size())) + name;
        out += le32(0x04034b50) + common + name + data;
    }
    // The end record gives the directory's start as out.size(), which holds because the directory
    // follows the last entry directly. The number of files stands twice, for this disk and for the
    // whole archive.
    return out + directory + le32(0x06054b50) + le16(0) + le16(0) + le16(uint16_t(files.size())) +
           le16(uint16_t(files.size())) + le32(uint32_t(directory.size())) +
           le32(uint32_t(out.size())) + le16(0);
}

// A JAR of one class and a manifest (none when `manifest` is null).
std::string jarOf(const char* manifest, const std::string& classEntry = "hello/Main.class") {
    std::vector<std::pair<std::string, std::string>> files;
    if (manifest != nullptr) files.emplace_back("META-INF/MANIFEST.MF", manifest);
    files.emplace_back(classEntry, kClassFile);
    return zipOf(files);
}

// The main class where the JVM will look for it, and the manifests' Class-Path as the JVM reads
// it: relative to the JAR, URL-decoded, its lines continued and ended as the JVM ends them.
TEST(CheckBundle, TheClassPathAsTheJvmReadsIt) {
    const std::string app = "[Application]\napp.mainclass=hello.Main\napp.classpath=";
    const Row rows[] = {
        {"the main class in a folder and in the JARs that lib/* names",
         app + "$APPDIR/classes:$APPDIR/lib/*\n",
         {},
         [](const Bundle& b) {
             writeFile(b.appDir / "classes/hello/Main.class", kClassFile);
             replaceFile(b.appDir / "lib/more.jar", jarOf(nullptr, "other/Main.class"));
         }},
        {"the main class in a JAR that lib/* names",
         app + "$APPDIR/lib/*\n",
         {},
         [](const Bundle& b) { replaceFile(b.appDir / "lib/more.jar", jarOf(nullptr)); }},
        {"a mistyped main class",
         "[Application]\napp.mainclass=hello.Mian\napp.classpath=$APPDIR/app.jar\n",
         {{2,
           E,
           {"app.mainclass \"hello.Mian\" is in none of the JARs and folders of app.classpath",
            "the JVM stops with \"Could not find or load main class\"",
            "; did you mean 'hello.Main'?"}}},
         [](const Bundle& b) { replaceFile(b.appDir / "app.jar", jarOf(nullptr)); }},
        {"a main class without its package",
         "[Application]\napp.mainclass=Main\napp.classpath=$APPDIR/app.jar\n",
         {{2, E, {"app.mainclass \"Main\" is in none of", "did you mean 'hello.Main'?"}}},
         [](const Bundle& b) { replaceFile(b.appDir / "app.jar", jarOf(nullptr)); }},
        // The class is in the bundle, but not where the JVM looks.
        {"the main class only in a JAR off the class path",
         app + "$APPDIR/app.jar\n",
         {{2,
           E,
           {"app.mainclass \"hello.Main\" is in none of", "Could not find", "; it is in \"",
            "/Contents/app/lib/more.jar\", where the JVM does not look: add it "
            "to app.classpath"}}},
         [](const Bundle& b) {
             replaceFile(b.appDir / "app.jar", jarOf(nullptr, "other/Thing.class"));
             replaceFile(b.appDir / "lib/more.jar", jarOf(nullptr));
         }},
        // Followed from JAR to JAR, relative to each, "%20" a space, a loop back read once; the
        // value continued over lines of 72 bytes, as jar writes them, with CR LF line ends.
        {"the main class in a JAR that a manifest's Class-Path names",
         app + "$APPDIR/app.jar:$APPDIR/lib/more.jar\n",
         {},
         [](const Bundle& b) {
             // A continuation line starts with one space, which is dropped: "lib/second%" and
             // "20one.jar" join to "lib/second%20one.jar", decoded "lib/second one.jar". That JAR
             // has hello/Main.class by jarOf()'s default and names app.jar back, twice.
             replaceFile(b.appDir / "app.jar",
                         jarOf("Manifest-Version: 1.0\r\nClass-Path: lib/second%\r\n"
                               " 20one.jar\r\nCreated-By: 17\r\n\r\n",
                               "other/Thing.class"));
             writeFile(b.appDir / "lib/second one.jar",
                       jarOf("Manifest-Version: 1.0\rClass-Path: ../app.jar file:../app.jar\r\r"));
             // Named where it is not, but on the class path under its name: the one meant.
             replaceFile(b.appDir / "lib/more.jar",
                         jarOf("Manifest-Version: 1.0\nClass-Path: ../../lib/second%20one.jar\n",
                               "more/More.class"));
         }},
        // The JVM passes over a class path JAR whose manifest it cannot read, classes and all.
        {"a class path JAR whose manifest the JVM cannot read",
         app + "$APPDIR/app.jar\n",
         {{0,
           W,
           {"its META-INF/MANIFEST.MF cannot be read as the JVM reads it (line 2: invalid header "
            "field name)",
            "the JVM passes over this JAR, its classes and its Class-Path"},
           "Contents/app/app.jar"},
          {2, E, {"app.mainclass \"hello.Main\" is in none of"}}},
         [](const Bundle& b) {
             replaceFile(b.appDir / "app.jar", jarOf("Manifest-Version: 1.0\nX Y: 1\n"));
         }},
        // Out of the bundle, on the packager's disk: not read, so the main class is not judged.
        {"Class-Path entries out of the bundle and to nothing",
         app + "$APPDIR/app.jar\n",
         {{0,
           W,
           {"Class-Path entry \"../../../outside.jar\" of its manifest leads out of the bundle, "
            "to \"",
            "/apps/outside.jar\": the JVM will look for it there on the user's Mac"},
           "Contents/app/app.jar"},
          {0,
           W,
           {"entry \"/opt/lib/x.jar\"", "leads out of the bundle, to \"/opt/lib/x.jar\""},
           "Contents/app/app.jar"},
          {0, W, {"entry \"file:/opt/y%20z.jar\"", "to \"/opt/y z.jar\""}, "Contents/app/app.jar"},
          {0, W, {"entry \"file://host/w.jar\"", "to \"//host/w.jar\""}, "Contents/app/app.jar"},
          {0,
           W,
           {"Class-Path entry \"lib/gone.jar\" of its manifest names \"",
            "/Contents/app/lib/gone.jar\", which does not exist: the JVM passes over it"},
           "Contents/app/app.jar"}},
         [](const Bundle& b) {
             // This JAR has the main class, but the manifest reaches it by three steps up from
             // Contents/app, outside the bundle. Of the manifest's entries, the https URL and
             // lib/more.jar, which exists, bring no finding. A continuation line that starts with
             // two spaces separates entries: the first space is dropped, the second stays.
             writeFile(b.root.parent_path() / "outside.jar", jarOf(nullptr));
             replaceFile(b.appDir / "app.jar",
                         jarOf("Manifest-Version: 1.0\nClass-Path: ../../../outside.jar /opt/lib/"
                               "x.jar\n  file:/opt/y%20z.jar file://host/w.jar https://example.co\n"
                               " m/v.jar lib/gone.jar lib/more.jar\n",
                               "other/Thing.class"));
         }},
        // Started with -jar: the JAR's Main-Class, looked up in it and the JARs it names.
        {"a main JAR whose Main-Class is in the JAR its Class-Path names",
         "[Application]\napp.mainjar=$APPDIR/app.jar\n",
         {},
         [](const Bundle& b) {
             // Three details that must not matter: the attribute's name in lower case, the blank
             // after its value, and the path split over two lines. The section after the empty
             // line is about one entry and does not add to the main attributes.
             replaceFile(b.appDir / "app.jar",
                         jarOf("Manifest-Version: 1.0\nmain-class: hello.Main \nClass-Path: lib/\n"
                               " more.jar\n\nName: other/Thing.class\nX: y\n",
                               "other/Thing.class"));
             replaceFile(b.appDir / "lib/more.jar", jarOf(nullptr));
         }},
        {"a mistyped Main-Class",
         "[Application]\napp.mainjar=$APPDIR/app.jar\n",
         {{2,
           E,
           {"Main-Class \"hello.Mian\" of app.mainjar \"", "/Contents/app/app.jar\" is neither",
            "Could not find or load main class", "did you mean 'hello.Main'?"}}},
         [](const Bundle& b) {
             replaceFile(b.appDir / "app.jar",
                         jarOf("Manifest-Version: 1.0\nMain-Class: hello.Mian\n"));
         }},
        {"a main JAR without a Main-Class",
         "[Application]\napp.mainjar=$APPDIR/app.jar\n",
         {{2,
           E,
           {"app.mainjar \"", "has no Main-Class in its manifest", "no main manifest attribute"}}},
         [](const Bundle& b) {
             replaceFile(b.appDir / "app.jar", jarOf("Manifest-Version: 1.0\nClass-Path: lib/\n"));
         }},
        {"a main JAR whose Main-Class line has no line end",
         "[Application]\napp.mainjar=$APPDIR/app.jar\n",
         {{2,
           E,
           {"no main manifest attribute",
            "its last line, \"Main-Class: hello.Main\", has no line end and is not read"}}},
         [](const Bundle& b) {
             replaceFile(b.appDir / "app.jar",
                         jarOf("Manifest-Version: 1.0\nMain-Class: hello.Main"));
         }},
        {"a main JAR without a manifest",
         "[Application]\napp.mainjar=$APPDIR/app.jar\n",
         {{2, E, {"has no META-INF/MANIFEST.MF", "Invalid or corrupt jarfile"}}},
         [](const Bundle& b) { replaceFile(b.appDir / "app.jar", jarOf(nullptr)); }},
        // 511 bytes and a line end fit the JVM's line buffer; one more does not.
        {"a manifest line longer than the JVM reads",
         "[Application]\napp.mainjar=$APPDIR/app.jar\n"
         "[Application]\napp.mainjar=$APPDIR/lib/more.jar\n",
         {{3, W, {"given again"}},
          {4,
           E,
           {"the manifest of app.mainjar \"",
            "cannot be read as the JVM reads it (line 3: line "
            "too long (at most 511 bytes))",
            "An unexpected error occurred"}}},
         [](const Bundle& b) {
             const std::string main = "Manifest-Version: 1.0\nMain-Class: hello.Main\nX-Long: ";
             replaceFile(b.appDir / "app.jar",
                         jarOf((main + std::string(503, 'a') + "\n").c_str()));
             replaceFile(b.appDir / "lib/more.jar",
                         jarOf((main + std::string(504, 'a') + "\n").c_str()));
         }},
        // A CR at the buffer's end leaves its LF to make an empty line, which ends the section.
        {"a CR LF whose LF falls past the JVM's line buffer",
         "[Application]\napp.mainjar=$APPDIR/app.jar\n",
         {{2, E, {"(line 4: invalid manifest format", "An unexpected error occurred"}}},
         [](const Bundle& b) {
             replaceFile(b.appDir / "app.jar",
                         jarOf(("Manifest-Version: 1.0\r\nX-Long: " + std::string(503, 'a') +
                                "\r\nMain-Class: hello.Main\r\n")
                                   .c_str()));
         }},
        {"a misplaced continuation line and a section without a name",
         app + "$APPDIR/app.jar:$APPDIR/lib/more.jar\n",
         {{0, W, {"(line 1: misplaced continuation line)"}, "Contents/app/app.jar"},
          {0,
           W,
           {"(line 3: invalid manifest format (a section after the first starts with \"Name: "
            "\"))"},
           "Contents/app/lib/more.jar"},
          {2, E, {"app.mainclass \"hello.Main\" is in none of"}}},
         [](const Bundle& b) {
             // The first manifest starts with a continuation line that has nothing to continue;
             // the second has a section after the empty line that starts with X instead of Name.
             // Both JARs drop out, and hello/Main.class with them.
             replaceFile(b.appDir / "app.jar", jarOf(" X: y\n"));
             replaceFile(b.appDir / "lib/more.jar", jarOf("Manifest-Version: 1.0\n\nX: y\n"));
         }},
        // The runtime's own classes are found in its modules.
        {"a main class of the runtime",
         "[Application]\napp.mainclass=sun.tools.jar.Main\napp.classpath=$APPDIR/app.jar\n",
         {},
         [](const Bundle& b) { replaceFile(b.appDir / "app.jar", jarOf(nullptr)); }},
    };
    for (const Row& row : rows) {
        checkRow(row);
    }
}

// A file of many mistakes is reported in bounded memory: the first ten thousand of a kind, and
// the number of the others.
TEST(CheckBundle, ManyFindingsAreCountedPastALimit) {
    std::string cfg = kGood;
    for (int i = 0; i < 10005; ++i) cfg += "colour=red\n";
    const TempDir tmp;
    const Bundle b(tmp.path, "Demo", &cfg, Runtime::Fake);
    complete(b);
    const ProcessResult r = check(b.root);
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 10002u);
    EXPECT_EQ(out[9999], b.cfgPath.string() +
                             ":10007: warning: unknown property name \"colour\" in "
                             "section [ArgOptions]; the line is dropped");
    EXPECT_EQ(out[10000], b.cfgPath.string() + ": note: 5 more findings not shown");
    EXPECT_EQ(out[10001], "0 errors, 10005 warnings");
}

TEST(CheckBundle, TheExecutableThatInfoPlistNames) {
    const TempDir tmp;
    const Bundle b(tmp.path, "Demo", &kGood, Runtime::Fake);
    complete(b);
    writeFile(b.root / "Contents/MacOS/helper", "#!/bin/sh\n");
    writeFile(b.root / "Contents/MacOS/.DS_Store", "");
    // Stops inside the <string> of CFBundleExecutable, so the two writes below finish it with
    // different names. CFBundleName comes first with a string of its own, which must not be taken
    // for the executable.
    const std::string plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "  <key>CFBundleName</key>\n  <string>Other</string>\n"
        "  <key>CFBundleExecutable</key>\n  <string>";
    writeFile(b.root / "Contents/Info.plist", plist + "Demo</string>\n</dict>\n</plist>\n");
    expectFindings(check(b.root), b.cfgPath.string(), {});

    writeFile(b.root / "Contents/Info.plist", plist + "Gone</string>\n</dict>\n</plist>\n");
    // The name in Info.plist also decides which configuration is read, so a wrong one brings two
    // errors: the missing file in MacOS, reported for Info.plist, and the missing Gone.cfg. Demo
    // and Demo.cfg, still in place, are not reported.
    const std::string goneCfg = (b.appDir / "Gone.cfg").string();
    expectFindings(check(b.root), goneCfg,
                   {{0,
                     E,
                     {"no executable \"Contents/MacOS/Gone\"", "CFBundleExecutable"},
                     "Contents/Info.plist"},
                    {0, E, {"Error opening \"" + goneCfg + "\" file"}}},
                   b.root);
}

// A bundle may carry several launchers, each Contents/MacOS/NAME with Contents/app/NAME.cfg:
// every one is checked, and its findings name its own file; a file without a configuration is
// no launcher.
TEST(CheckBundle, EveryLauncherWithAConfiguration) {
    for (const bool plist : {true, false}) {
        SCOPED_TRACE(plist ? "Info.plist names Demo" : "no Info.plist");
        const TempDir tmp;
        const Bundle b(tmp.path, "Demo", &kGood, Runtime::Fake);
        complete(b);
        fs::copy_file(b.exe, b.root / "Contents/MacOS/Tool");
        writeFile(b.appDir / "Tool.cfg",
                  "[Application]\napp.mainclass=t\napp.classpath=$APPDIR/gone.jar\n");
        writeFile(b.root / "Contents/MacOS/helper", "#!/bin/sh\n");
        // The launcher takes its name from its resolved path: this one would read Demo.cfg.
        fs::create_symlink("Demo", b.root / "Contents/MacOS/Link");
        writeFile(b.appDir / "Link.cfg", kGood);
        if (plist) {
            writeFile(b.root / "Contents/Info.plist",
                      "<plist><dict><key>CFBundleExecutable</key><string>Demo</string></dict>"
                      "</plist>\n");
        }
        // Demo.cfg has no mistake and is absent from the list, and so is helper. The findings go
        // by path, Link.cfg before Tool.cfg, though Tool was made first.
        expectFindings(
            check(b.root), b.cfgPath.string(),
            {{0,
              E,
              {"the executable is a link to \"", "/Contents/MacOS/Demo\"", "reads \"Demo.cfg\""},
              "Contents/app/Link.cfg"},
             {3, E, {"app.classpath", "gone.jar", "does not exist"}, "Contents/app/Tool.cfg"}},
            b.root);
    }
}

// A terminal acts on ESC, BEL and the C1 controls, and a line feed splits a line: from the
// bundle's path they reach the launcher's error line and every finding escaped.
TEST(CheckBundle, ControlCharactersInPathsAreEscaped) {
    // The C1 row splits its literal because a hex escape takes as many hex digits as follow:
    // "\x9B31m" would swallow the "31". The shown names have a doubled backslash, which stands for
    // one, so an escaped byte is the four characters \, x and two digits.
    const struct {
        const char* what;
        std::string folder, name;
        std::string shownFolder, shownName;
    } rows[] = {
        {"ESC in a folder", "red\x1b[31m", "Demo", "red\\x1b[31m", "Demo"},
        {"BEL in the executable's name", "apps", "De\amo", "apps", "De\\x07mo"},
        {"a line feed in a folder", "two\nlines", "Demo", "two\\x0alines", "Demo"},
        {"a C1 control in a folder",
         "csi\xC2\x9B"
         "31m",
         "Demo", "csi\\xc2\\x9b31m", "Demo"},
        {"bytes that are not UTF-8", "latin\xE9", "Demo", "latin\\xe9", "Demo"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const TempDir tmp;
        fs::create_directories(tmp.path / row.folder);
        // No configuration: both name its path.
        const Bundle b(tmp.path / row.folder, row.name, nullptr, Runtime::Fake);
        ownCopies(b);
        const std::string cfg = (tmp.path / row.shownFolder /
                                 (row.shownName + ".app/Contents/app/" + row.shownName + ".cfg"))
                                    .string();
        // The checker's line has the path twice, first as the place of the finding and then in
        // this message, and it must be escaped in both. The message is the launcher's word for
        // word.
        const std::string error = "Error opening \"" + cfg + "\" file: No such file or directory";

        const ProcessResult launched = runProcess(command(b.exe), quietOptions());
        EXPECT_EQ(launched.exitCode, 1);
        EXPECT_EQ(launched.err, error + "\n");

        const ProcessResult checked = check(b.root);
        EXPECT_EQ(checked.exitCode, 1);
        EXPECT_EQ(checked.out, cfg + ": error: " + error + "\n1 error, 0 warnings\n");
    }
}

// Runs the checker with at most `files` open descriptors (0: as many as the tests may open)
// and, unless sanitized (the sanitizers reserve far more address space), `megabytes` of address
// space.
ProcessResult checkWithin(const fs::path& bundle, int files, int megabytes) {
    ProcessOptions options = quietOptions();
    options.timeoutSeconds = 60;
    // ulimit -v counts in units of 1,024 bytes, hence the factor: 1,024 megabytes become
    // 1,048,576. With `files` 0 the part for descriptors is left out and the limit inherited from
    // the tests applies.
    const std::string limits =
        (files != 0 ? "ulimit -n " + std::to_string(files) + "; " : std::string()) +
        (TW_SANITIZED ? std::string() : "ulimit -v " + std::to_string(megabytes * 1024) + "; ");
    // The arguments after the script become $0 and $1, and the quotes around them in the script
    // keep paths with spaces whole. exec puts the checker in the shell's place: the limits carry
    // over, and the exit code is the checker's own.
    return runProcess(
        {"/bin/sh", "-c", limits + "exec \"$0\" \"$1\"", CHECK_BUNDLE, bundle.string()}, options);
}

// `depth` folders named d, one in the other, in `at`: deeper than a path can name, so made
// and removed one level at a time from inside.
void nest(const fs::path& at, int depth, bool remove) {
    const fs::path before = fs::current_path();
    fs::current_path(at);
    // Removing enters one level fewer, so that it stands in the folder around the deepest d. With
    // depth 2: one chdir, then rmdir d and one step up, and again rmdir d and one step up. The
    // last step leads above `at`, which is why the old folder is restored by name at the end.
    for (int i = 0; i < depth - (remove ? 1 : 0); ++i) {
        if (!remove) {
            ASSERT_EQ(::mkdir("d", 0755), 0);
        }
        ASSERT_EQ(::chdir("d"), 0);
    }
    for (int i = 0; remove && i < depth; ++i) {
        ASSERT_EQ(::rmdir("d"), 0);
        ASSERT_EQ(::chdir(".."), 0);
    }
    fs::current_path(before);
}

// The walk holds one open folder per level and no more levels than its limit: a deep tree costs
// no more memory than a shallow one, and a folder it cannot open is a warning, after which it
// goes on (a link to nothing is still found).
TEST(CheckBundle, TheWalkOfTheBundleStaysBounded) {
    const struct {
        const char* what;
        int depth;
        int files;
        std::string warning;
    } rows[] = {
        // Walked to the end, they took 1.9 GB.
        {"6,000 nested folders", 6000, 0, ": warning: lies more than 128 folders deep"},
        {"too few file descriptors", 60, 20, ": warning: cannot be read: Too many open files"},
    };
    // A class-data cache makes the checker look for files newer than it in Contents/app too.
    const std::string cfg =
        "[Application]\napp.mainclass=x\n[JavaOptions]\n"
        "java-options=-XX:SharedArchiveFile=$APPDIR/app.jsa\n";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const TempDir tmp;
        const Bundle b(tmp.path, "Demo", &cfg, Runtime::Fake);
        complete(b);
        writeFile(b.appDir / "app.jsa", "cache");
        fs::create_symlink("gone.jar", b.root / "Contents/old.jar");
        nest(b.appDir, row.depth, false);
        const ProcessResult r = checkWithin(b.root, row.files, 1024);
        // Comes before the first ASSERT below, which may leave the test: the nest can be too deep
        // for a path to name, so it has to be taken down from inside before the temporary folder
        // goes.
        nest(b.appDir, row.depth, true);
        EXPECT_EQ(r.exitCode, 1) << describe(r);
        EXPECT_EQ(r.err, "");
        const std::vector<std::string> out = lines(r.out);
        // One warning, one error and the summary. The error about old.jar is what proves that the
        // walk went on after the folder it gave up on.
        ASSERT_EQ(out.size(), 3u) << r.out;
        // In the order of the paths.
        EXPECT_EQ(out[0].rfind((b.appDir / "d/d/d").string(), 0), 0u) << out[0];
        EXPECT_NE(out[0].find(row.warning), std::string::npos) << out[0];
        EXPECT_EQ(out[1], (b.root / "Contents/old.jar").string() +
                              ": error: link to \"gone.jar\" leads nowhere (No such file or "
                              "directory)");
        EXPECT_EQ(out[2], "1 error, 1 warning");
    }
}

// Exit 2 is for a usage mistake; running out of memory on a 100 MiB value is the checker's own
// failure: exit 1 and one line.
TEST(CheckBundle, OutOfMemoryIsExitOne) {
    if (TW_SANITIZED) GTEST_SKIP() << "the sanitizers need more address space than the limit";
    // 100 << 20 is 104,857,600 characters. The limit of 250 megabytes used below has room for at
    // most two copies of them, not for three.
    const std::string cfg =
        "[Application]\napp.mainclass=x\n[ArgOptions]\narguments=" + std::string(100 << 20, 'x') +
        "\n";
    const TempDir tmp;
    const Bundle b(tmp.path, "Demo", &cfg, Runtime::Fake);
    complete(b);
    const ProcessResult r = checkWithin(b.root, 0, 250);
    EXPECT_EQ(r.exitCode, 1) << describe(r);
    EXPECT_EQ(r.err, "check-bundle: out of memory\n");
}

TEST(CheckBundle, UsageAndNotABundleExitWithTwoAndOneLine) {
    const TempDir tmp;
    writeFile(tmp.path / "file", "x");
    fs::create_directories(tmp.path / "Empty.app/Contents");
    fs::create_directories(tmp.path / "Two.app/Contents/MacOS");
    writeFile(tmp.path / "Two.app/Contents/MacOS/a", "");
    writeFile(tmp.path / "Two.app/Contents/MacOS/b", "");
    const struct {
        std::vector<std::string> args;
        std::string message;
    } rows[] = {
        {{}, "usage: check-bundle [--notarization] BUNDLE.app"},
        {{"a", "b"}, "usage: check-bundle [--notarization] BUNDLE.app"},
        {{(tmp.path / "nowhere").string()}, (tmp.path / "nowhere").string() + ": not a folder"},
        {{(tmp.path / "file").string()}, (tmp.path / "file").string() + ": not a folder"},
        {{(tmp.path / "Empty.app").string()},
         (tmp.path / "Empty.app").string() + ": no Contents/MacOS folder"},
        {{(tmp.path / "Two.app").string()},
         (tmp.path / "Two.app").string() + ": Contents/MacOS holds 2 files"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        std::vector<std::string> argv = row.args;
        argv.insert(argv.begin(), CHECK_BUNDLE);
        const ProcessResult r = runProcess(argv, quietOptions());
        EXPECT_EQ(r.exitCode, 2) << describe(r);
        EXPECT_EQ(r.out, "");
        // Just the beginning is compared, so the message may go on after it. The next check then
        // demands that the first line feed is the last character, that is, one line.
        EXPECT_EQ(r.err.rfind("check-bundle: " + row.message, 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
}

TEST(CheckBundle, HelpListsTheOptions) {
    const ProcessResult r = runProcess({CHECK_BUNDLE, "--help"}, quietOptions());
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("usage: check-bundle [--notarization] BUNDLE.app\n", 0), 0u) << r.out;
    // A line feed and two spaces before the name: the option has to start a line of the list, and
    // a mention in the usage line does not count.
    for (const char* option : {"--notarization", "--cfg-query", "--help"}) {
        EXPECT_NE(r.out.find("\n  " + std::string(option)), std::string::npos) << option;
    }
}

// What the end-to-end tests start, the checker passes: no error for a bundle that launches.
TEST(CheckBundle, NoErrorOnTheBundlesTheLauncherStarts) {
    const bool java = TW_E2E_HAVE_JAVA;
    const struct {
        const char* what;
        std::string cfg;
        Runtime runtime;
        const char* name = "Demo";
    } rows[] = {
        {"main class on the class path",
         "[Application]\napp.mainclass=probe.Probe\napp.classpath=$APPDIR/probe.jar\n"
         "[JavaOptions]\njava-options=-Dprobe.opt=several words and $ROOTDIR\n"
         "[ArgOptions]\narguments=first\narguments=second argument\n",
         Runtime::Real},
        {"main JAR",
         "[Application]\napp.mainjar=$APPDIR/probe-main.jar\n[JavaOptions]\n"
         "java-options=-Dprobe.opt=x\n[ArgOptions]\narguments=j\n",
         Runtime::Real},
        {"main module",
         "[Application]\napp.mainmodule=probe.mod/probe.mod.Probe\napp.modulepath=$APPDIR/mods\n"
         "[ArgOptions]\narguments=m1\narguments=m 2\n",
         Runtime::Real},
        {"another runtime",
         "[Application]\napp.mainclass=probe.Probe\napp.classpath=$APPDIR/probe.jar\n"
         "app.runtime=$ROOTDIR/../other runtime\n",
         Runtime::Missing},
        {"the stand-in runtime",
         "[Application]\napp.mainclass=probe.Probe\napp.classpath=$APPDIR/a.jar\n"
         "app.classpath=b.jar\n[JavaOptions]\njava-options=-Xmx64m\n[ArgOptions]\narguments=x y\n",
         Runtime::Fake},
        // Only '/' separates folders: the checker reads My\App.cfg and takes $BINDIR as the
        // launcher does.
        {"a backslash in the executable's name",
         "[Application]\napp.mainclass=probe.Probe\napp.classpath=$BINDIR/../app/a.jar\n",
         Runtime::Fake, "My\\App"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Without a Java runtime the rows with Real and Missing are left out; those with Fake run
        // either way.
        if (row.runtime != Runtime::Fake && !java) continue;
        const TempDir tmp;
        const Bundle b(tmp.path, row.name, &row.cfg, row.runtime);
        // The bundle has no runtime of its own, and app.runtime points beside it. A place outside
        // the bundle may bring a warning, but no error, as this test asks.
        if (row.runtime == Runtime::Missing) {
            fs::create_directories(tmp.path / "other runtime/Contents");
            fs::create_directory_symlink(TW_E2E_RUNTIME, tmp.path / "other runtime/Contents/Home");
        }
        if (row.runtime == Runtime::Fake) writeFile(b.appDir / "a.jar", "jar");
        // Comes after the files are in place and before the launch: a link out of the bundle would
        // be an error for the checker, and the launcher takes its name from its resolved path.
        ownCopies(b);
        ProcessOptions options = realJvmOptions();
        options.setEnv["FAKE_JLI_RECORD"] = (tmp.path / "record.txt").string();
        const ProcessResult launched = runProcess(command(b.exe), options);
        ASSERT_EQ(launched.exitCode, 0) << describe(launched);
        const ProcessResult r = check(b.root);
        EXPECT_EQ(r.exitCode, 0) << describe(r);
        // The line feed put in front lets the summary match when it is the first line, and keeps
        // "10 errors, " from matching as "0 errors, ". Warnings are allowed here.
        EXPECT_NE(("\n" + r.out).find("\n0 errors, "), std::string::npos) << r.out;
    }
}

}  // namespace
