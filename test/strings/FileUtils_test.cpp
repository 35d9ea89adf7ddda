// The path operations of FileUtils, with the file system where they touch it.
#include "FileUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ErrorHandling.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

// Checks string and file system path helpers, largely with tables whose loops put the row into a
// SCOPED_TRACE, so that a failed expectation names its input. The first tests are pure string work
// in two families: one takes both '/' and '\' as separators, the posix one only '/'. The later
// tests run in a fixture that moves the process into a temporary directory, because relative paths
// depend on the working directory. That directory is state of the whole process, so the fixture
// restores it after each of its tests.
TEST(FileUtils, dirnameAndBasenameTable) {
    struct Row {
        std::string path;
        std::string dirname;
        std::string basename;
    };
    // The cut is at the last separator, and a run of separators there goes with it: "x//y" gives
    // "x", while the inner run of "a//b//c" stays. A final "/." is dropped before the parent is
    // taken, so "x/y/." gives "x" and not "x/y", although its basename is still ".". The root is
    // not kept: "/x" has an empty dirname.
    const std::vector<Row> rows = {
        {"x/y/z", "x/y", "z"},  {"x/y/", "x/y", ""}, {"x//y", "x", "y"},
        {"/x", "", "x"},        {"/", "", ""},       {"x", "", "x"},
        {"", "", ""},           {"x/y/.", "x", "."}, {"x\\y", "x", "y"},
        {"x/y\\z", "x/y", "z"}, {"//x", "", "x"},    {"x\\y\\.", "x", "."},
        {"/.", "", "."},        {".", "", "."},      {"a//b//c", "a//b", "c"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("path \"" + row.path + "\"");
        EXPECT_EQ(FileUtils::dirname(row.path), row.dirname);
        EXPECT_EQ(FileUtils::basename(row.path), row.basename);
    }
}

// The system's own paths: a backslash is part of a name, as macOS allows in "My\\App".
TEST(FileUtils, posixDirnameAndBasenameTable) {
    struct Row {
        std::string path;
        std::string dirname;
        std::string basename;
    };
    // Unlike dirname, posixDirname keeps the root: "/x" and "//x" both give "/". An empty result
    // therefore means that the path has no '/' at all.
    const std::vector<Row> rows = {
        {"/a/My\\App.app/Contents/MacOS/My\\App", "/a/My\\App.app/Contents/MacOS", "My\\App"},
        {"/a/b\\", "/a", "b\\"},
        {"a\\b", "", "a\\b"},
        {"/x", "/", "x"},
        {"/", "/", ""},
        {"//x", "/", "x"},
        {"x//y", "x", "y"},
        {"x/y/", "x/y", ""},
        {"x", "", "x"},
        {"", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("path \"" + row.path + "\"");
        EXPECT_EQ(FileUtils::posixDirname(row.path), row.dirname);
        EXPECT_EQ(FileUtils::posixBasename(row.path), row.basename);
    }
}

// A folder name may end in a backslash; only '/' joins.
TEST(FileUtils, posixCombinePathTable) {
    // An empty parent adds no slash, which would turn the relative "lib" into an absolute path. An
    // empty child still gets one, so "rt" becomes "rt/".
    const struct {
        std::string parent;
        std::string child;
        std::string combined;
    } rows[] = {
        {"rt\\", "lib", "rt\\/lib"},
        {"/a/rt", "lib/x", "/a/rt/lib/x"},
        {"/a/rt/", "lib", "/a/rt/lib"},
        {"/", "lib", "/lib"},
        {"", "lib", "lib"},
        {"rt", "", "rt/"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("parent \"" + row.parent + "\", child \"" + row.child + "\"");
        EXPECT_EQ(FileUtils::posixCombinePath(row.parent, row.child), row.combined);
    }
}

TEST(FileUtils, suffixAndReplaceSuffixTable) {
    struct Row {
        std::string path;
        std::string suffix;
        std::string withCfg;  // replaceSuffix(path, ".cfg")
    };
    // The suffix starts at the last dot of the last path component, so the dot in "dir.d/name"
    // does not count. A component that is exactly ".." has no suffix and ".cfg" is appended whole.
    // "..." does have one, its last dot: ".." remains, and ".." plus ".cfg" is again "...cfg".
    const std::vector<Row> rows = {
        {"dir/name.ext", ".ext", "dir/name.cfg"},
        {"dir/name", "", "dir/name.cfg"},
        {"dir.d/name", "", "dir.d/name.cfg"},
        {"dir.d\\name", "", "dir.d\\name.cfg"},
        {".profile", ".profile", ".cfg"},
        {"dir/.profile", ".profile", "dir/.cfg"},
        {"name.tar.gz", ".gz", "name.tar.cfg"},
        {"name.", ".", "name.cfg"},
        {"..", "", "...cfg"},
        {"dir/..", "", "dir/...cfg"},
        {"dir\\..", "", "dir\\...cfg"},
        {"...", ".", "...cfg"},
        {"a..", ".", "a..cfg"},
        {"", "", ".cfg"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("path \"" + row.path + "\"");
        EXPECT_EQ(FileUtils::suffix(row.path), row.suffix);
        EXPECT_EQ(FileUtils::replaceSuffix(row.path, ".cfg"), row.withCfg);
    }
}

TEST(FileUtils, combinePathAndRemoveTrailingSlashTable) {
    struct Row {
        std::string parent;
        std::string child;
        std::string combined;
        std::string parentWithoutSlash;
    };
    // The parent loses all its trailing separators, the child at most one leading separator, and
    // '/' goes between them: "x" and "//y" leave "/y" to join, hence "x//y". The parent "/"
    // shrinks to nothing but still gets the joining slash, so "/y" stays absolute; two empty
    // strings give an empty one.
    const std::vector<Row> rows = {
        {"x", "y", "x/y", "x"},    {"x/", "y", "x/y", "x"},    {"x//", "/y", "x/y", "x"},
        {"x", "//y", "x//y", "x"}, {"x\\", "\\y", "x/y", "x"}, {"/", "y", "/y", ""},
        {"", "/y", "/y", ""},      {"x/", "", "x/", "x"},      {"", "", "", ""},
        {"//", "y/", "/y/", ""},   {"x", "\\", "x/", "x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("parent \"" + row.parent + "\", child \"" + row.child + "\"");
        EXPECT_EQ(FileUtils::combinePath(row.parent, row.child), row.combined);
        EXPECT_EQ(FileUtils::removeTrailingSlash(row.parent), row.parentWithoutSlash);
    }
}

TEST(FileUtils, normalizePathTurnsBackslashesIntoSlashes) {
    EXPECT_EQ(FileUtils::normalizePath("x\\y\\z"), "x/y/z");
    EXPECT_EQ(FileUtils::normalizePath("/x/y.exe"), "/x/y.exe");
}

// A fresh directory, entered for the test; the previous working directory comes back afterwards.
class FileUtilsInTempDir : public ::testing::Test {
  protected:
    void SetUp() override { fs::current_path(dir); }
    // Runs before the members are destroyed, so the process has left the temporary directory by
    // the time tmp goes.
    void TearDown() override { fs::current_path(previousDir); }

    // Members are initialized in this order: the old directory is read before SetUp() changes it,
    // and dir needs a constructed tmp.
    const fs::path previousDir = fs::current_path();
    const testing_support::TempDir tmp;
    const fs::path dir = tmp.path();
};

TEST_F(FileUtilsInTempDir, isFileExistsTable) {
    // The stream is a temporary, so the file is written and closed at the end of this statement.
    std::ofstream(dir / "file") << "data";
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "file", dir / "link");
    fs::create_symlink(dir / "missing", dir / "dangling");

    struct Row {
        std::string path;
        bool expected;
    };
    // Links are followed, so one whose target is missing does not exist. The relative rows work
    // only because SetUp() entered dir. In "file/x" a regular file stands where a directory is
    // needed, which counts as absent, not as an error.
    const std::vector<Row> rows = {
        {(dir / "file").string(), true},
        {(dir / "sub").string(), true},
        {(dir / "link").string(), true},
        {"file", true},
        {"sub/", true},
        {(dir / "dangling").string(), false},
        {(dir / "missing").string(), false},
        {(dir / "file" / "x").string(), false},
        {"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("path \"" + row.path + "\"");
        EXPECT_EQ(FileUtils::isFileExists(row.path), row.expected);
    }
}

TEST_F(FileUtilsInTempDir, isRegularFileTable) {
    std::ofstream(dir / "file") << "data";
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "file", dir / "link");
    // Stops the test on failure: without the FIFO its row would still see false, merely because
    // the path is missing.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0) << std::strerror(errno);
    struct Row {
        std::string path;
        bool expected;
    };
    const std::vector<Row> rows = {
        {(dir / "file").string(), true},
        {(dir / "link").string(), true},
        {(dir / "sub").string(), false},
        {(dir / "fifo").string(), false},
        {"/dev/zero", false},
        {(dir / "missing").string(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("path \"" + row.path + "\"");
        EXPECT_EQ(FileUtils::isRegularFile(row.path), row.expected);
    }
}

TEST_F(FileUtilsInTempDir, toAbsolutePathTable) {
    // getcwd() reports a path with symbolic links resolved, so the rows match only if dir is
    // already spelled that way.
    const std::string cwd = dir.string();
    struct Row {
        std::string path;
        std::string expected;
    };
    // The path is only prefixed, not simplified: "./x" and "../x" keep their dots and "x/" its
    // slash. A leading backslash counts as absolute.
    const std::vector<Row> rows = {
        {"", cwd},        {"x/y", cwd + "/x/y"}, {"./x", cwd + "/./x"}, {"../x", cwd + "/../x"},
        {"/a/b", "/a/b"}, {"\\x", "\\x"},        {"x/", cwd + "/x/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("path \"" + row.path + "\"");
        EXPECT_EQ(FileUtils::toAbsolutePath(row.path), row.expected);
    }
}

TEST_F(FileUtilsInTempDir, toAbsolutePathInRootDir) {
    // Here the working directory itself ends in a slash, and joining must not produce "//x/y".
    fs::current_path("/");
    EXPECT_EQ(FileUtils::toAbsolutePath("x/y"), "/x/y");
    EXPECT_EQ(FileUtils::toAbsolutePath(""), "/");
}

TEST_F(FileUtilsInTempDir, toAbsolutePathReportsUnreadableCwd) {
    struct Row {
        std::string name;
        // A plain function pointer is enough because the lambdas in the rows capture nothing; the
        // fixture's dir is passed in.
        void (*enter)(const fs::path& dir);
        int expectedErrno;
    };
    const std::vector<Row> rows = {
        {"removed current directory",
         [](const fs::path& dir) {
             // A directory can be removed while it is the current one; getcwd() then fails with
             // ENOENT.
             fs::create_directory(dir / "gone");
             fs::current_path(dir / "gone");
             fs::remove(dir / "gone");
         },
         ENOENT},
        {"current directory longer than the buffer",
         [](const fs::path&) {
             // Eleven levels of 100 characters and a slash add 11 * 101 = 1111 bytes to the length
             // of dir. The row relies on the buffer in toAbsolutePath() being too small for that.
             // Each level is created relative to the one just entered.
             const std::string component(100, 'd');
             for (int i = 0; i < 11; ++i) {
                 fs::create_directory(component);
                 fs::current_path(component);
             }
         },
         ERANGE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The first row leaves the process in a removed directory, where the second row could not
        // create its relative components.
        fs::current_path(dir);
        row.enter(dir);
        const std::string expected =
            std::string("getcwd() failed. Error: ") + std::strerror(row.expectedErrno);
        // Both the empty and the relative path need the working directory, so both must throw.
        for (const std::string path : {"", "x"}) {
            SCOPED_TRACE("path \"" + path + "\"");
            try {
                FileUtils::toAbsolutePath(path);
                ADD_FAILURE() << "no exception";
            } catch (const TwError<std::runtime_error>& e) {
                // rawMessage() is the bare text and is compared whole; what() also carries the
                // name of the throwing function, so it is only searched.
                EXPECT_EQ(std::string(e.rawMessage()), expected);
                EXPECT_NE(std::string(e.what()).find("toAbsolutePath(): "), std::string::npos)
                    << e.what();
            }
        }
        // An absolute path does not need the current directory.
        EXPECT_EQ(FileUtils::toAbsolutePath("/a"), "/a");
    }
}

}  // namespace
