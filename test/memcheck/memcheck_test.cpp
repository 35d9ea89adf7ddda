// The launcher run under valgrind's memcheck on each way a launch can end: every one must finish
// with its own exit code and message, no memory error and no definitely lost block.
#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "Bundle.h"

using namespace e2e;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::runProcess;

namespace {

// An exit code no launch produces, so that it can only come from memcheck.
constexpr int kMemcheckFailed = 99;

// What memcheck's summary says about one run.
struct Figures {
    long errors = -1;  // -1: no summary found
    long definiteBytes = 0, definiteBlocks = 0;
    long indirectBytes = 0, indirectBlocks = 0;
    long possibleBytes = 0, possibleBlocks = 0;
    long reachableBytes = 0, reachableBlocks = 0;
};

long number(const std::string& digits) {
    std::string plain;
    for (const char c : digits) {
        if (c != ',') plain += c;
    }
    return std::stol(plain);
}

// A log whose heap was freed entirely has no leak summary; every leak figure is then 0.
Figures parseLog(const std::string& log) {
    Figures f;
    std::smatch m;
    if (std::regex_search(log, m, std::regex("ERROR SUMMARY: ([0-9,]+) errors"))) {
        f.errors = number(m[1]);
    }
    const struct {
        const char* label;
        long* bytes;
        long* blocks;
    } kinds[] = {
        {"definitely lost", &f.definiteBytes, &f.definiteBlocks},
        {"indirectly lost", &f.indirectBytes, &f.indirectBlocks},
        {"possibly lost", &f.possibleBytes, &f.possibleBlocks},
        {"still reachable", &f.reachableBytes, &f.reachableBlocks},
    };
    for (const auto& kind : kinds) {
        const std::regex re(std::string(kind.label) + ": ([0-9,]+) bytes in ([0-9,]+) blocks");
        if (std::regex_search(log, m, re)) {
            *kind.bytes = number(m[1]);
            *kind.blocks = number(m[2]);
        }
    }
    return f;
}

enum class Stderr {
    Exact,   // exactly `message` and a line feed
    Prefix,  // one line starting with `message`
    Trace,   // the trace, ending the "launch" scope; `message` on a line of its own when given
};

const std::string kCfg =
    "[Application]\n"
    "app.mainclass=demo.Main\n"
    "app.classpath=$APPDIR/demo.jar\n"
    "app.classpath=$APPDIR/lib/one.jar\n"
    "app.classpath=$ROOTDIR/shared/two.jar\n"
    "; a comment\n"
    "\n"
    "[JavaOptions]\n"
    "java-options=-Xmx64m\n"
    "java-options=-Ddemo.home=$APPDIR\n"
    "java-options=-Ddemo.bin=$BINDIR\n"
    "[Elsewhere]\n"
    "ignored=value\n"
    "[ArgOptions]\n"
    "arguments=configured\n"
    "arguments=replaced by the command line\n";

const std::string kMalformed = "[Application]\napp.mainclass=demo.Main\n[JavaOptions\n";

struct Row {
    const char* name;
    const std::string* cfg;  // null: no configuration file
    Runtime runtime;
    bool trace;         // TARNWICK_DEBUG=true
    const char* jliRc;  // FAKE_JLI_RC, or null
    bool reenter;       // the stand-in enters main again, as the macOS runtime does
    int exitCode;
    Stderr match;
    std::string (*message)(const Bundle& b);
    bool reachesJli;  // JLI_Launch is called, so the stand-in leaves a record
};

std::string none(const Bundle&) { return ""; }
std::string failedToLaunch(const Bundle&) { return "Failed to launch JVM"; }
std::string libPath(const Bundle& b) {
    return (b.runtimeDir / "Contents/Home/lib/libjli.dylib").string();
}

const Row kRows[] = {
    {"Launches", &kCfg, Runtime::Fake, false, nullptr, false, 0, Stderr::Exact, nullptr, true},
    {"LaunchesWithTrace", &kCfg, Runtime::Fake, true, nullptr, false, 0, Stderr::Trace, none, true},
    {"LaunchesWhenMainIsEnteredAgain", &kCfg, Runtime::Fake, false, nullptr, true, 0, Stderr::Exact,
     nullptr, true},
    {"JliLaunchFails", &kCfg, Runtime::Fake, false, "1", false, 1, Stderr::Exact, failedToLaunch,
     true},
    {"JliLaunchFailsWithTrace", &kCfg, Runtime::Fake, true, "1", false, 1, Stderr::Trace,
     failedToLaunch, true},
    {"NoConfiguration", nullptr, Runtime::Fake, false, nullptr, false, 1, Stderr::Exact,
     [](const Bundle& b) {
         return "Error opening \"" + b.cfgPath.string() + "\" file: No such file or directory";
     },
     false},
    {"HeaderWithoutBracket", &kMalformed, Runtime::Fake, false, nullptr, false, 1, Stderr::Exact,
     [](const Bundle& b) {
         return "Error parsing [" + b.cfgPath.string() + "] file at 3: Missing ']' character";
     },
     false},
    {"NoRuntime", &kCfg, Runtime::Missing, false, nullptr, false, 1, Stderr::Exact,
     [](const Bundle& b) {
         return "Failed to find JVM in \"" + b.runtimeDir.string() + "\" directory.";
     },
     false},
    {"LibraryNotLoadable", &kCfg, Runtime::Text, false, nullptr, false, 1, Stderr::Prefix,
     [](const Bundle& b) { return "dlopen(" + libPath(b) + ") failed. Error: "; }, false},
    {"LibraryWithoutJliLaunch", &kCfg, Runtime::NoJli, false, nullptr, false, 1, Stderr::Prefix,
     [](const Bundle& b) { return "dlsym(" + libPath(b) + ", JLI_Launch) failed. Error: "; },
     false},
};

// What the stand-in records of the command line that kCfg and the test's arguments make.
std::string expectedArgv(const Bundle& b) {
    const std::string app = b.appDir.string();
    const std::vector<std::string> argv = {
        b.exe.string(),
        "-classpath",
        app + "/demo.jar:" + app + "/lib/one.jar:" + b.root.string() + "/shared/two.jar",
        "-Xmx64m",
        "-Ddemo.home=" + app,
        "-Ddemo.bin=" + b.exe.parent_path().string(),
        "-Dtarnwick.app-path=" + b.exe.string(),
        "demo.Main",
        "one",
        "two words",
        "$APPDIR"};
    std::string text = "argc=" + std::to_string(argv.size()) + "\n";
    for (size_t i = 0; i < argv.size(); ++i) {
        text += "argv[" + std::to_string(i) + "]=" + argv[i] + "\n";
    }
    return text + "argv[argc]=null\n";
}

// Names the row in test names and failure messages instead of dumping its bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class Memcheck : public ::testing::TestWithParam<Row> {
  protected:
    TempDir tmp;
};

TEST_P(Memcheck, NoErrorAndNoDefiniteLeak) {
    const Row& row = GetParam();
    const Bundle b(tmp.path, "Demo", row.cfg, row.runtime);
    const fs::path log = tmp.path / "memcheck.log";
    const fs::path record = tmp.path / "record.txt";

    ProcessOptions options = quietOptions();
    options.unsetEnv.push_back("VALGRIND_OPTS");
    options.setEnv["FAKE_JLI_RECORD"] = record.string();
    if (row.trace) options.setEnv["TARNWICK_DEBUG"] = "true";
    if (row.jliRc != nullptr) options.setEnv["FAKE_JLI_RC"] = row.jliRc;
    if (row.reenter) options.setEnv["FAKE_JLI_REENTER"] = "1";
    // Any memcheck error, a definite leak among them, ends the run with kMemcheckFailed; the
    // launcher's own 0 or 1 passes through otherwise.
    const ProcessResult r =
        runProcess({TW_VALGRIND, "--leak-check=full", "--errors-for-leak-kinds=definite",
                    "--error-exitcode=" + std::to_string(kMemcheckFailed), "--track-origins=yes",
                    "--log-file=" + log.string(), b.exe.string(), "one", "two words", "$APPDIR"},
                   options);

    const std::string logText = readFile(log);
    const Figures f = parseLog(logText);
    std::cout << row.name << ": errors=" << f.errors << " definite=" << f.definiteBytes << "B/"
              << f.definiteBlocks << " indirect=" << f.indirectBytes << "B/" << f.indirectBlocks
              << " possible=" << f.possibleBytes << "B/" << f.possibleBlocks
              << " reachable=" << f.reachableBytes << "B/" << f.reachableBlocks << "\n";

    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.termSignal, 0) << describe(r);
    EXPECT_EQ(r.exitCode, row.exitCode) << describe(r) << "\n--- memcheck ---\n" << logText;
    EXPECT_EQ(f.errors, 0) << logText;
    EXPECT_EQ(f.definiteBlocks, 0) << logText;

    EXPECT_EQ(r.out, "");
    const std::string message = row.message != nullptr ? row.message(b) : "";
    switch (row.match) {
        case Stderr::Exact:
            EXPECT_EQ(r.err, message.empty() ? "" : message + "\n");
            break;
        case Stderr::Prefix:
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
            EXPECT_EQ(r.err.rfind(message, 0), 0u) << r.err;
            break;
        case Stderr::Trace:
            EXPECT_NE(lastLine(r.err).find("Exiting launch"), std::string::npos) << r.err;
            if (!message.empty()) {
                EXPECT_NE(r.err.find("\n" + message + "\n"), std::string::npos) << r.err;
            } else {
                EXPECT_EQ(r.err.find("[ERROR]"), std::string::npos) << r.err;
            }
            break;
    }

    if (row.reachesJli) {
        const std::string rec = readFile(record);
        EXPECT_NE(rec.find(expectedArgv(b)), std::string::npos) << rec;
        if (row.reenter) {
            EXPECT_NE(rec.find("reentry rc=0\n"), std::string::npos) << rec;
        }
    } else {
        EXPECT_FALSE(fs::exists(record));
    }
}

INSTANTIATE_TEST_SUITE_P(Launch, Memcheck, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
