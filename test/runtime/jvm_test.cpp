// Jvm: the command line read from a configuration, the splash test and the environment it sets.
#include "JvmLauncher.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "CfgFile.h"
#include "EnvGuard.h"
#include "ErrorHandling.h"
#include "RecordingAppender.h"
#include "SysInfo.h"
#include "TempDir.h"

namespace {

using testing_support::DefaultLoggerCapture;
using testing_support::EnvGuard;
using testing_support::TempDir;

// Feeds Jvm with configurations built in memory and compares the resulting argument list as a
// whole, then checks splash detection, environment variables and trace events on Jvm objects
// filled directly. argsFrom carries a list of these settings into a CfgFile and from there into a
// Jvm. Tests that change the process environment first put the names under an EnvGuard, and tests
// that look at log output create the capture before the call that logs.
struct Setting {
    CfgFile::SectionId section;
    CfgFile::PropertyId property;
    std::vector<std::string> values;
};

// Compared only as text, so no such file has to exist.
const char* const kExe = "/bundle/Contents/MacOS/app";

// Returns the complete argument list, executable included, that one configuration produces.
// Settings are stored in the order given, which the result is not supposed to depend on.
std::vector<std::string> argsFrom(const std::vector<Setting>& settings) {
    CfgFile cfg;
    for (const Setting& s : settings) {
        cfg.setPropertyValue(s.section, s.property, s.values);
    }
    Jvm jvm;
    // Goes in first because initFromConfigFile appends to whatever args already holds.
    jvm.args.push_back(kExe);
    jvm.initFromConfigFile(cfg);
    return jvm.args;
}

// Several cases list their settings in a different order from the expected arguments: "everything"
// starts with the program argument and ends with the module path, yet the module path comes out
// first and the argument last. The order is therefore fixed by initFromConfigFile and not by the
// configuration.
TEST(JvmInitFromConfigFile, AppendsInTheFixedOrder) {
    using namespace SectionName;
    using namespace PropertyName;
    TempDir tmp;
    // The file has to exist, or the splash option would be dropped. Its content is no real image,
    // since only its presence matters here.
    const std::string image = tmp.write("splash.png", "png");
    // Computed at run time because it names the running test program. It is expected in every
    // case, even when the configuration is empty.
    const std::string appPath = "-Dtarnwick.app-path=" + SysInfo::getProcessModulePath();
    struct Case {
        const char* name;
        std::vector<Setting> settings;
        std::vector<std::string> expected;  // after the executable path
    };
    // Multiple values are treated in three ways. Each module path gets its own "--module-path",
    // class path entries are joined with ':' into one argument, and a single-valued property keeps
    // its last value, so {"First", "Second"} gives "Second".
    const std::vector<Case> cases = {
        {"nothing read", {}, {appPath}},
        {"module path per value",
         {{Application, modulepath, {"m1", "m 2"}}},
         {"--module-path", "m1", "--module-path", "m 2", appPath}},
        {"class path joined",
         {{Application, classpath, {"a.jar", "b.jar"}}},
         {"-classpath", "a.jar:b.jar", appPath}},
        {"splash that exists", {{Application, splash, {image}}}, {"-splash:" + image, appPath}},
        {"options after class path and splash, before the app path",
         {{JavaOptions, javaOptions, {"-Xmx1g", "-Dx=a b"}},
          {Application, splash, {image}},
          {Application, classpath, {"c.jar"}}},
         {"-classpath", "c.jar", "-splash:" + image, "-Xmx1g", "-Dx=a b", appPath}},
        {"class before jar",
         {{Application, mainjar, {"app.jar"}}, {Application, mainclass, {"pkg.Main"}}},
         {appPath, "pkg.Main", "-jar", "app.jar"}},
        {"module before class",
         {{Application, mainclass, {"pkg.Main"}}, {Application, mainmodule, {"mod/pkg.Main"}}},
         {appPath, "-m", "mod/pkg.Main", "pkg.Main"}},
        {"last value of a single-valued property",
         {{Application, mainclass, {"First", "Second"}}},
         {appPath, "Second"}},
        {"arguments last",
         {{ArgOptions, arguments, {"a", "b c", ""}},
          {Application, mainjar, {"app.jar"}},
          {JavaOptions, javaOptions, {"-ea"}}},
         {"-ea", appPath, "-jar", "app.jar", "a", "b c", ""}},
        {"properties and sections not read",
         {{Application, memory, {"512m"}},
          {Application, version, {"1.0"}},
          {Application, runtime, {"/rt"}},
          {AppCDSJavaOptions, javaOptions, {"-Xshare:auto"}},
          {AppCDSGenerateCacheJavaOptions, javaOptions, {"-Xshare:dump"}},
          {JavaOptions, arguments, {"misplaced"}},
          {ArgOptions, javaOptions, {"misplaced"}}},
         {appPath}},
        {"everything",
         {{ArgOptions, arguments, {"arg"}},
          {Application, mainjar, {"app.jar"}},
          {Application, mainclass, {"pkg.Main"}},
          {Application, mainmodule, {"mod"}},
          {JavaOptions, javaOptions, {"-Dopt"}},
          {Application, splash, {image}},
          {Application, classpath, {"cp"}},
          {Application, modulepath, {"mp"}}},
         {"--module-path", "mp", "-classpath", "cp", "-splash:" + image, "-Dopt", appPath, "-m",
          "mod", "pkg.Main", "-jar", "app.jar", "arg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> expected = {kExe};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(argsFrom(c.settings), expected);
    }
}

TEST(JvmInitFromConfigFile, MissingSplashIsLeftOutWithAWarning) {
    TempDir tmp;
    const std::string missing = tmp.path() + "/missing.png";
    CfgFile cfg;
    cfg.setPropertyValue(SectionName::Application, PropertyName::splash, {missing});
    Jvm jvm;
    DefaultLoggerCapture log;
    jvm.initFromConfigFile(cfg);
    // The Jvm started without arguments, so a size of 1 means that only the app path was added and
    // nothing was left in place of the splash. The ASSERT also guards the index below.
    ASSERT_EQ(jvm.args.size(), 1u);
    EXPECT_EQ(jvm.args[0].find("-Dtarnwick.app-path="), 0u);
    EXPECT_FALSE(jvm.isWithSplash());
    ASSERT_EQ(log.messages("WARNING").size(), 1u);
    EXPECT_EQ(log.messages("WARNING")[0],
              "Splash property ignored. File \"" + missing + "\" not found");
    // messages() is compared as plain text, so the function and file that logged the warning are
    // checked on the events themselves.
    for (const LogEvent& event : log.events) {
        if (event.logLevel == "WARNING") {
            EXPECT_EQ(event.functionName, "initFromConfigFile");
            EXPECT_EQ(event.fileName, "JvmLauncher.cpp");
        }
    }
}

TEST(JvmInitFromConfigFile, SecondCallAppendsAgain) {
    CfgFile cfg;
    cfg.setPropertyValue(SectionName::Application, PropertyName::mainclass, {"Main"});
    Jvm jvm;
    jvm.initFromConfigFile(cfg).initFromConfigFile(cfg);
    // Each call adds two arguments, the app path and the class, and nothing is cleared in between:
    // the app path is at 0 and 2, the class at 1 and 3.
    ASSERT_EQ(jvm.args.size(), 4u);
    EXPECT_EQ(jvm.args[1], "Main");
    EXPECT_EQ(jvm.args[3], "Main");
}

TEST(Jvm, IsWithSplashLooksForTheExactPrefix) {
    struct Case {
        std::vector<std::string> args;
        bool expected;
    };
    // The prefix includes the colon, is case-sensitive and must start the argument. "-splash:"
    // with nothing after it still counts, while "-splash" followed by a separate file name does
    // not.
    const Case cases[] = {
        {{}, false},
        {{"exe", "-splash:s.png"}, true},
        {{"exe", "-splash:"}, true},
        {{"exe", "-splash", "s.png"}, false},
        {{"exe", "-SPLASH:s.png"}, false},
        {{"exe", "-Dx=-splash:s.png"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Jvm jvm;
        jvm.args = c.args;
        EXPECT_EQ(jvm.isWithSplash(), c.expected);
    }
}

TEST(Jvm, EnvironmentVariablesKeepOrderAndDuplicates) {
    EnvGuard a("TW_TEST_A"), b("TW_TEST_B");
    Jvm jvm;
    jvm.addEnvVariable("TW_TEST_A", "1")
        .addEnvVariable("TW_TEST_B", "")
        .addEnvVariable("TW_TEST_A", "2");
    // Names and values are parallel lists: index i in both belongs to the same addEnvVariable
    // call. An entry must not be merged or dropped in one list alone.
    EXPECT_EQ(jvm.getEnvVarNames(),
              (std::vector<std::string>{"TW_TEST_A", "TW_TEST_B", "TW_TEST_A"}));
    EXPECT_EQ(jvm.getEnvVarValues(), (std::vector<std::string>{"1", "", "2"}));
    jvm.setEnvVariables();
    // Variables are set in the order added, so the later "2" replaces "1".
    EXPECT_EQ(SysInfo::getEnvVariable("TW_TEST_A"), "2");
    EXPECT_EQ(SysInfo::getEnvVariable("TW_TEST_B"), "");
}

// The middle name contains '=', which setenv rejects, so the failure falls between a variable that
// can be set and another that could be.
TEST(Jvm, RefusedVariableStopsAfterThoseBefore) {
    EnvGuard a("TW_TEST_A"), b("TW_TEST_B");
    ::unsetenv("TW_TEST_B");
    Jvm jvm;
    jvm.addEnvVariable("TW_TEST_A", "set")
        .addEnvVariable("BAD=NAME", "x")
        .addEnvVariable("TW_TEST_B", "y");
    try {
        jvm.setEnvVariables();
        FAIL() << "no exception";
    } catch (const TwError<std::runtime_error>& e) {
        // Only the start is compared, because the rest is the system's own error text.
        EXPECT_EQ(std::string(e.rawMessage()).find("setenv(BAD=NAME, x) failed. Error: "), 0u);
    }
    // Nothing is rolled back: the variable before the refused one stays set, and the one after it
    // is never reached.
    EXPECT_EQ(SysInfo::getEnvVariable("TW_TEST_A"), "set");
    EXPECT_FALSE(SysInfo::isEnvVariableSet("TW_TEST_B"));
}

TEST(Jvm, ConstructionAndDestructionAreTraced) {
    DefaultLoggerCapture log;
    // Allocated with new so that the destructor runs at a chosen point, while the capture is still
    // alive.
    auto* jvm = new Jvm();
    std::ostringstream address;
    // Formatted before the delete, while the pointer is still valid; both messages are expected to
    // carry this same address.
    address << static_cast<const void*>(jvm);
    delete jvm;
    // Exactly two events: any further log line from the constructor or destructor would fail here,
    // before the indexes below are used.
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[0].message, "Jvm(" + address.str() + ")::Jvm()");
    EXPECT_EQ(log.events[0].functionName, "Jvm");
    EXPECT_EQ(log.events[1].message, "Jvm(" + address.str() + ")::~Jvm()");
    EXPECT_EQ(log.events[1].functionName, "~Jvm");
    for (const LogEvent& event : log.events) {
        EXPECT_EQ(event.logLevel, "TRACE");
        EXPECT_EQ(event.fileName, "JvmLauncher.cpp");
    }
}

}  // namespace
