// SysInfo on the running process: its arguments, its environment, links and its executable path.
#include "SysInfo.h"

#include <gtest/gtest.h>
#include <mach-o/dyld.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "EnvGuard.h"
#include "ErrorHandling.h"
#include "Subprocess.h"
#include "TempDir.h"

namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;

// Gives the path as a character buffer closed by a null, the form that getRealPath takes.
std::vector<char> cpath(const std::string& s) {
    std::vector<char> v(s.begin(), s.end());
    v.push_back('\0');
    return v;
}

// Runs the body with SysInfo::argv holding `args`, restoring the previous values after.
class ArgvGuard {
  public:
    // The previous values are saved in the initialiser list, before the body replaces them. The
    // array is closed by a null as a real argv is, but argc does not count it. For an empty
    // argument the pointer leads to the string's own terminating null.
    explicit ArgvGuard(std::vector<std::string> args)
        : storage(std::move(args)), savedArgc(SysInfo::argc), savedArgv(SysInfo::argv) {
        for (std::string& s : storage) {
            pointers.push_back(&s[0]);
        }
        pointers.push_back(nullptr);
        SysInfo::argc = static_cast<int>(storage.size());
        SysInfo::argv = pointers.data();
    }
    // Must run before the strings go away, which it does: members are destroyed only after this
    // body, so SysInfo never points to freed text.
    ~ArgvGuard() {
        SysInfo::argc = savedArgc;
        SysInfo::argv = savedArgv;
    }

  private:
    // Must not change once the pointers are taken, since growing the vector or a string could move
    // the characters they refer to.
    std::vector<std::string> storage;
    std::vector<char*> pointers;
    int savedArgc;
    char** savedArgv;
};

// Arguments that begin with "-psn_" are dropped wherever they stand, with the case taken into
// account: "-psnX" and "-PSN_1" stay. Position 0 is no exception, so {"-psn_1", "x"} gives {"x"}
// even when the program name is wanted.
TEST(SysInfoCommandArgs, DropsProcessSerialNumbersAndOptionallyTheName) {
    struct Case {
        std::vector<std::string> argv;
        SysInfo::CommandArgProgramNameMode mode;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"exe", "-psn_0_12345", "a", "-psnX", "b"},
         SysInfo::WithoutProgramName,
         {"a", "-psnX", "b"}},
        {{"exe", "-psn_0_12345", "a", "-psnX", "b"},
         SysInfo::WithProgramName,
         {"exe", "a", "-psnX", "b"}},
        {{"exe"}, SysInfo::WithoutProgramName, {}},
        {{"exe"}, SysInfo::WithProgramName, {"exe"}},
        {{"-psn_1", "x"}, SysInfo::WithProgramName, {"x"}},
        {{"exe", "-PSN_1", ""}, SysInfo::WithoutProgramName, {"-PSN_1", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.argv) + " mode " + std::to_string(c.mode));
        ArgvGuard guard(c.argv);
        EXPECT_EQ(SysInfo::getCommandArgs(c.mode), c.expected);
    }
}

TEST(SysInfoCommandArgs, EmptyBeforeMainStoresTheArguments) {
    // Saved and restored by hand, because ArgvGuard always installs an array, and the case here is
    // a null one.
    const int savedArgc = SysInfo::argc;
    char** const savedArgv = SysInfo::argv;
    SysInfo::argc = 0;
    SysInfo::argv = nullptr;
    EXPECT_TRUE(SysInfo::getCommandArgs(SysInfo::WithProgramName).empty());
    SysInfo::argc = savedArgc;
    SysInfo::argv = savedArgv;
}

// Set but empty is not the same as unset: the reader that raises returns the empty text, and the
// one with a fallback does not use it.
TEST(SysInfoEnv, EmptyValueIsSetAndReadAsEmpty) {
    EnvGuard guard("TW_TEST_EMPTY");
    ::setenv("TW_TEST_EMPTY", "", 1);
    EXPECT_TRUE(SysInfo::isEnvVariableSet("TW_TEST_EMPTY"));
    EXPECT_EQ(SysInfo::getEnvVariable("TW_TEST_EMPTY"), "");
    EXPECT_EQ(SysInfo::getEnvVariable(std::nothrow, "TW_TEST_EMPTY", "fallback"), "");
}

TEST(SysInfoEnv, UnsetVariableRaisesOrFallsBack) {
    EnvGuard guard("TW_TEST_UNSET");
    ::unsetenv("TW_TEST_UNSET");
    EXPECT_FALSE(SysInfo::isEnvVariableSet("TW_TEST_UNSET"));
    // Passing std::nothrow selects the form that returns the given default; the form without it
    // raises, as checked next.
    EXPECT_EQ(SysInfo::getEnvVariable(std::nothrow, "TW_TEST_UNSET", "fallback"), "fallback");
    try {
        SysInfo::getEnvVariable("TW_TEST_UNSET");
        FAIL() << "no exception";
    } catch (const TwError<std::runtime_error>& e) {
        // The text is fixed and has no system error in it, since getenv does not report one.
        EXPECT_STREQ(e.rawMessage(), "getenv(TW_TEST_UNSET) failed. Variable not set");
        EXPECT_EQ(std::string(e.what()).find("UnixSysInfo.cpp("), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find(") at getEnvVariable(): "), std::string::npos);
    }
}

TEST(SysInfoEnv, SetOverwritesAndRefusalsCarryTheSystemText) {
    EnvGuard guard("TW_TEST_SET");
    SysInfo::setEnvVariable("TW_TEST_SET", "one");
    SysInfo::setEnvVariable("TW_TEST_SET", "two words");
    EXPECT_EQ(SysInfo::getEnvVariable("TW_TEST_SET"), "two words");

    // setenv refuses an empty name and one containing '=', both with EINVAL. The message repeats
    // the name and value as given, so the empty name leaves nothing before the comma.
    for (const std::string name : {"", "A=B"}) {
        SCOPED_TRACE("name \"" + name + "\"");
        try {
            SysInfo::setEnvVariable(name, "v");
            ADD_FAILURE() << "no exception";
        } catch (const TwError<std::runtime_error>& e) {
            EXPECT_EQ(e.rawMessage(),
                      "setenv(" + name + ", v) failed. Error: " + std::strerror(EINVAL));
            EXPECT_NE(std::string(e.what()).find(") at setEnvVariable(): "), std::string::npos);
        }
    }
}

TEST(SysInfoRealPath, ResolvesEveryLinkAndDotSegment) {
    TempDir tmp;
    const std::string file = tmp.write("file");
    ASSERT_EQ(::mkdir((tmp.path() + "/sub").c_str(), 0755), 0);
    // A link inside the folder that leads back to its parent, so "sub/up/sub/up/file" passes
    // through the same link twice and still ends at the one file.
    ASSERT_EQ(::symlink(tmp.path().c_str(), (tmp.path() + "/sub/up").c_str()), 0);
    struct Case {
        const char* name;
        std::string target;  // empty: a regular file, not a link
    };
    // The order matters: "chain" points to the link "relative", which an earlier case has created
    // in the same folder.
    const Case cases[] = {
        {"regular", ""},
        {"relative", "sub/../file"},
        {"absolute", file},
        {"chain", "relative"},
        {"through a linked folder", "sub/up/sub/up/file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = file;
        if (!c.target.empty()) {
            path = tmp.path() + "/" + c.name;
            ASSERT_EQ(::symlink(c.target.c_str(), path.c_str()), 0) << std::strerror(errno);
        }
        // Every route must give the same text as the plain file, which also requires the temporary
        // folder's own path to be free of links.
        EXPECT_EQ(SysInfo::getRealPath(cpath(path)), file);
    }
    // ".." after a link leaves the folder the link leads to, not the one that holds it.
    EXPECT_EQ(SysInfo::getRealPath(cpath(tmp.path() + "/sub/./up/sub/../file")), file);
}

TEST(SysInfoRealPath, MissingOrDanglingPathReportsRealpath) {
    TempDir tmp;
    const std::string missing = tmp.path() + "/missing";
    const std::string dangling = tmp.path() + "/dangling";
    // The link itself exists and only its target does not, so finding the last path component is
    // not enough to succeed.
    ASSERT_EQ(::symlink("missing/target", dangling.c_str()), 0);
    for (const std::string& path : {missing, dangling}) {
        SCOPED_TRACE(path);
        try {
            SysInfo::getRealPath(cpath(path));
            ADD_FAILURE() << "no exception";
        } catch (const TwError<std::runtime_error>& e) {
            // For the dangling link, too, the message names the path that was passed in, not the
            // target that could not be found.
            EXPECT_EQ(e.rawMessage(),
                      "realpath(" + path + ") failed. Error: " + std::strerror(ENOENT));
            EXPECT_EQ(std::string(e.what()).find("MacSysInfo.cpp("), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find(") at getRealPath(): "), std::string::npos);
        }
    }
}

// Pins the two-step use the launcher depends on: a first call with no room fails but stores the
// needed size, terminating null included, and a second call with exactly that much succeeds.
TEST(ExecutablePath, ReportsTheNeededSizeAndFillsAnExactBuffer) {
    uint32_t size = 0;
    ASSERT_EQ(_NSGetExecutablePath(nullptr, &size), -1);
    ASSERT_GT(size, 1u);

    // One byte too few must fail, store the full size again and leave the buffer untouched, so a
    // caller never sees a cut-off path.
    std::vector<char> shortBuf(size - 1, '#');
    uint32_t shortSize = size - 1;
    EXPECT_EQ(_NSGetExecutablePath(shortBuf.data(), &shortSize), -1);
    EXPECT_EQ(shortSize, size);
    EXPECT_EQ(std::string(shortBuf.begin(), shortBuf.end()), std::string(size - 1, '#'));

    std::vector<char> buf(size, '#');
    uint32_t exact = size;
    ASSERT_EQ(_NSGetExecutablePath(buf.data(), &exact), 0);
    // The size counts the terminating null, so the text is one shorter.
    EXPECT_EQ(std::strlen(buf.data()), size - 1u);
    EXPECT_EQ(buf[0], '/');

    // Device and inode together identify a file, so this compares the files themselves and allows
    // the two paths to be spelled differently.
    struct stat reported, running;
    ASSERT_EQ(::stat(buf.data(), &reported), 0) << buf.data();
    ASSERT_EQ(::stat("/proc/self/exe", &running), 0);
    EXPECT_EQ(reported.st_dev, running.st_dev);
    EXPECT_EQ(reported.st_ino, running.st_ino);
}

// The probe is started the ways a bundle's launcher can be, and reports the raw path and the
// module path.
TEST(ProcessModulePath, FollowsTheStartPathAndEveryLink) {
    TempDir tmp;
    // The program lies in b, the links to it in a, and c serves as a working directory unrelated
    // to either, so a link resolved against the wrong folder is not found.
    const std::string a = tmp.path() + "/a", b = tmp.path() + "/b", c = tmp.path() + "/c";
    for (const std::string& d : {a, b, c}) {
        ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    }
    const std::string probe = b + "/probe";
    std::filesystem::copy_file(SYSINFO_PROBE, probe);
    ASSERT_EQ(::symlink("../b/probe", (a + "/rel").c_str()), 0);
    ASSERT_EQ(::symlink(probe.c_str(), (a + "/abs").c_str()), 0);
    ASSERT_EQ(::symlink("abs", (a + "/chain").c_str()), 0);
    // Needs both names on one file system, which holds as they share the temporary folder.
    ASSERT_EQ(::link(probe.c_str(), (c + "/hard").c_str()), 0);

    struct Case {
        const char* name;
        std::string program;
        std::string workDir;
        // The raw path keeps links, while the module path has them resolved; a mix-up of the two
        // would show in the link cases.
        std::string expectedRaw;
        std::string expectedModule;
    };
    // The raw path loses a leading "./" but keeps "..": "./probe" started in b is reported as
    // b/probe, yet "../b/probe" started in c is reported as c/../b/probe. Only the module path is
    // fully reduced.
    const Case cases[] = {
        {"absolute", probe, c, probe, probe},
        {"relative to the working directory", "./probe", b, b + "/probe", b + "/probe"},
        {"down a relative path", "b/probe", tmp.path(), probe, probe},
        // A relative target is taken against the link's directory, not the working directory.
        {"link with relative target", a + "/rel", c, a + "/rel", probe},
        {"link with absolute target", a + "/abs", c, a + "/abs", probe},
        {"link relative to the working directory", "./rel", a, a + "/rel", probe},
        {"chain of links", a + "/chain", c, a + "/chain", probe},
        {"up and down again", "../b/probe", c, c + "/../b/probe", probe},
        // A hard link is a file of its own: it is taken where it stands.
        {"hard link", c + "/hard", b, c + "/hard", c + "/hard"},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        testing_support::ProcessOptions options;
        options.workDir = cs.workDir;
        const auto result = testing_support::runProcess({cs.program}, options);
        // The probe exits with 1 if the module path cannot be found and with 2 if its second query
        // for the raw path fails.
        EXPECT_EQ(result.exitCode, 0) << testing_support::describe(result);
        EXPECT_EQ(result.out, cs.expectedRaw + "\n" + cs.expectedModule + "\n");
    }
}

}  // namespace
