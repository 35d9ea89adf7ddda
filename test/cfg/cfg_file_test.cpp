// CfgFile::load on real files: what is read, the errors with their texts, and the queries.
#include "CfgFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "CfgTestSupport.h"
#include "ErrorHandling.h"
#include "TempDir.h"

namespace {

using namespace std::string_literals;
using cfgtest::dump;
using cfgtest::visible;
using testing_support::TempDir;

// The content is a std::string because one row holds NUL bytes, which would end a C string early.
// The expected text can stay a C string, since dump() spells such bytes out, for example as \x00
// or \r.
struct ParseCase {
    const char* name;
    std::string content;
    const char* expected;  // dump() of the loaded file
};

// The expected dumps don't follow file order. Sections come in the order Application, JavaOptions,
// the two AppCDS ones, ArgOptions, and properties are sorted by name within each; only the values
// of one property keep the order of their lines. A section or property that stored nothing leaves
// no line, so an empty expected text means that nothing known was read.
const ParseCase kParseCases[] = {
    {"empty file", "", ""},
    {"comments and empty lines only", "\n;[Application\n\n; x=y\n\n", ""},
    {"every section and property",
     "[Application]\n"
     "app.version=1.0\napp.mainjar=main.jar\napp.mainmodule=m/p.Main\napp.mainclass=p.Main\n"
     "app.classpath=a.jar\napp.modulepath=mods\napp.runtime=rt\napp.splash=s.png\n"
     "app.memory=auto\n"
     "[JavaOptions]\njava-options=-Xmx1g\n"
     "[AppCDSJavaOptions]\njava-options=-Xshare:auto\n"
     "[AppCDSGenerateCacheJavaOptions]\njava-options=-Xshare:dump\n"
     "[ArgOptions]\narguments=--verbose\n",
     "Application/app.classpath=[a.jar]\nApplication/app.mainclass=[p.Main]\n"
     "Application/app.mainjar=[main.jar]\nApplication/app.mainmodule=[m/p.Main]\n"
     "Application/app.memory=[auto]\nApplication/app.modulepath=[mods]\n"
     "Application/app.runtime=[rt]\nApplication/app.splash=[s.png]\n"
     "Application/app.version=[1.0]\n"
     "JavaOptions/java-options=[-Xmx1g]\nAppCDSJavaOptions/java-options=[-Xshare:auto]\n"
     "AppCDSGenerateCacheJavaOptions/java-options=[-Xshare:dump]\n"
     "ArgOptions/arguments=[--verbose]\n"},
    {"last line without line feed", "[Application]\napp.mainjar=a.jar",
     "Application/app.mainjar=[a.jar]\n"},
    {"values in file order",
     "[JavaOptions]\njava-options=-Da\njava-options=-Db\njava-options=-Dc\n",
     "JavaOptions/java-options=[-Da][-Db][-Dc]\n"},
    {"blanks are kept in values", "[Application]\napp.mainjar= a b \n",
     "Application/app.mainjar=[ a b ]\n"},
    {"blank before the separator ends the name", "[Application]\napp.mainjar =a\n", ""},
    {"only the first separator splits", "[JavaOptions]\njava-options=-Dkey=value\n",
     "JavaOptions/java-options=[-Dkey=value]\n"},
    {"name alone gives one empty value", "[Application]\napp.runtime\napp.splash=\n",
     "Application/app.runtime=[]\nApplication/app.splash=[]\n"},
    {"empty name is dropped", "[Application]\n=app.mainjar\n", ""},
    {"escaped separator stays in the name", "[Application]\napp.mainjar\\=x=y\n", ""},
    {"escaped separator in a name that then matches",
     "[Application]\napp\\=x=y\napp.mainjar=a\\=b\n", "Application/app.mainjar=[a\\=b]\n"},
    {"semicolon counts in column 1 only", "[JavaOptions]\njava-options=a;b\n;java-options=c\n",
     "JavaOptions/java-options=[a;b]\n"},
    {"number sign is no comment, and the name does not match", "[JavaOptions]\n#java-options=a\n",
     ""},
    {"properties above the first header are dropped",
     "app.mainjar=a.jar\n[Application]\napp.mainclass=Main\n",
     "Application/app.mainclass=[Main]\n"},
    {"header names are case-sensitive", "[application]\napp.mainjar=a\n", ""},
    {"blank inside the brackets", "[ Application]\napp.mainjar=a\n", ""},
    {"empty header name", "[]\napp.mainjar=a\n", ""},
    {"text after the last bracket is ignored", "[Application] ; note\napp.mainjar=a\n",
     "Application/app.mainjar=[a]\n"},
    {"name runs to the last bracket", "[Applic]ation]\napp.mainjar=a\n", ""},
    {"closing bracket inside the name",
     "[Application]]\napp.mainjar=a\n[JavaOptions] ]\njava-options=b\n", ""},
    {"header after a blank is a property line", "[JavaOptions]\n [Application]\njava-options=a\n",
     "JavaOptions/java-options=[a]\n"},
    {"property names are case-sensitive", "[Application]\nApp.mainjar=a\nAPP.MAINJAR=b\n", ""},
    {"unknown names are dropped",
     "[Application]\napp.mainjarx=a\napp.main=b\nmainjar=c\napp.mainclass=Main\n",
     "Application/app.mainclass=[Main]\n"},
    {"unknown section ends the known one",
     "[Application]\napp.mainjar=a\n[Other]\napp.mainjar=b\napp.mainclass=C\n",
     "Application/app.mainjar=[a]\n"},
    {"any property under any section", "[ArgOptions]\napp.mainjar=x\n[JavaOptions]\narguments=y\n",
     "JavaOptions/arguments=[y]\nArgOptions/app.mainjar=[x]\n"},
    {"later occurrence replaces the earlier one",
     "[JavaOptions]\njava-options=-Da\napp.splash=s\n[Application]\napp.mainjar=m\n"
     "[JavaOptions]\njava-options=-Db\n",
     "Application/app.mainjar=[m]\nJavaOptions/java-options=[-Db]\n"},
    {"later occurrence without properties keeps the earlier one",
     "[JavaOptions]\njava-options=-Da\n[Application]\napp.mainjar=m\n[JavaOptions]\nfoo=1\n"
     "[Application]\n",
     "Application/app.mainjar=[m]\nJavaOptions/java-options=[-Da]\n"},
    {"sections between occurrences are kept",
     "[Application]\napp.mainjar=a\n[JavaOptions]\njava-options=j\n[Application]\n"
     "app.mainjar=b\napp.mainjar=c\n[ArgOptions]\narguments=x\n",
     "Application/app.mainjar=[b][c]\nJavaOptions/java-options=[j]\n"
     "ArgOptions/arguments=[x]\n"},
    {"carriage returns stay in values and names",
     "[Application]\r\napp.mainjar=a.jar\r\napp.runtime\r\n[JavaOptions]\r\n"
     "java-options=-Da\r\n",
     "Application/app.mainjar=[a.jar\\r]\nJavaOptions/java-options=[-Da\\r]\n"},
    {"byte-order mark spoils the first header",
     "\xEF\xBB\xBF[Application]\napp.mainjar=a\n[JavaOptions]\njava-options=b\n",
     "JavaOptions/java-options=[b]\n"},
    {"NUL bytes: in a value kept, in a name or header no match",
     "[Application]\napp.mainjar=a\0b\napp.mainclass\0=c\n[ArgOptions\0]\narguments=x\n"s,
     "Application/app.mainjar=[a\\x00b]\n"},
    {"high bytes are plain text", "[Application]\napp.mainjar=\xC3\xA9\xFF\n",
     "Application/app.mainjar=[\\xC3\\xA9\\xFF]\n"},
};

// Each row is written under the same file name and loaded afresh. The checks don't stop the loop,
// so one run shows every row that fails, identified by its trace name.
TEST(CfgFileLoad, SectionsPropertiesAndValues) {
    TempDir dir;
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("app.cfg", c.content);
        EXPECT_EQ(dump(CfgFile::load(path)), c.expected) << "content: " << visible(c.content);
    }
}

// rawMessage() is what the user sees; what() adds the raise point in front.
void expectLoadError(const std::string& path, const std::string& message) {
    // An exception of another type isn't caught here; it leaves the helper and fails the calling
    // test.
    try {
        CfgFile::load(path);
        // Reached only if load() returns. The failure is recorded without leaving the caller, so a
        // loop over several paths or rows goes on to the next one.
        ADD_FAILURE() << "no error for " << path;
    } catch (const TwError<std::runtime_error>& e) {
        // The raw message must match in full, whereas what() is searched for pieces. Its prefix
        // also holds the line of the raise point, which shifts with edits to the loader, so that
        // number is deliberately not matched.
        EXPECT_EQ(std::string(e.rawMessage()), message);
        const std::string full = e.what();
        EXPECT_NE(full.find("CfgFile"), std::string::npos) << full;
        EXPECT_NE(full.find(" at load(): " + message), std::string::npos) << full;
    }
}

TEST(CfgFileLoad, MissingFileGivesOpenErrorWithSystemText) {
    TempDir dir;
    // Nothing is written under this name, so the open fails with ENOENT. The blank in the name
    // shows that the path appears in the message unchanged. The system text comes from strerror()
    // to match the wording of the platform that runs the test.
    const std::string path = dir.path() + "/no such.cfg";
    expectLoadError(path, "Error opening \"" + path + "\" file: " + std::strerror(ENOENT));
}

// Opening a directory as a stream succeeds here; reading it fails with EISDIR.
TEST(CfgFileLoad, UnreadableFileGivesReadErrorWithSystemText) {
    TempDir dir;
    // A directory isn't a regular file either, yet it must give the read error and not the "Not a
    // regular file" text that the next test expects for a FIFO and for devices. A change to the
    // loader's type check has to keep these two outcomes apart.
    expectLoadError(dir.path(), "Failed to read \"" + dir.path() +
                                    "\" file up to the end: " + std::strerror(EISDIR));
}

// A FIFO without a writer would block the read and a device never ends: neither is read.
TEST(CfgFileLoad, OnlyARegularFileIsRead) {
    TempDir dir;
    const std::string fifo = dir.path() + "/fifo.cfg";
    // This is fatal on failure: without the FIFO, load() would report a missing file and the
    // message check below would mislead.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const std::string zero = dir.path() + "/zero.cfg";
    // The link has an ordinary name in an ordinary folder but leads to a device. The error must
    // name the link's path as the caller gave it, not /dev/zero.
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0) << std::strerror(errno);
    // /dev/null would end at once and read like an empty file, which is valid input, but it is
    // refused all the same.
    for (const std::string& path : {fifo, zero, std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        expectLoadError(path, "Error opening \"" + path + "\" file: Not a regular file");
    }
}

// Past the limit the file is not read at all; up to it, it is.
TEST(CfgFileLoad, FileLargerThanTheLimitIsRefused) {
    TempDir dir;
    // 128 << 20 is 134,217,728 bytes. That exact size is still accepted; one byte more is refused.
    const off_t limit = off_t(128) << 20;
    const std::string path = dir.write("sparse.cfg", "[Application]\napp.mainjar=a.jar\n");
    // Growing a file with truncate() fills the new part with zero bytes, so no content of that
    // size has to be built in memory or written out.
    ASSERT_EQ(::truncate(path.c_str(), limit + 1), 0) << std::strerror(errno);
    expectLoadError(path, "Failed to read \"" + path +
                              "\" file up to the end: the file is larger than 128 MiB");
    // Cutting off a single byte brings the file to exactly the limit, which tests the other side
    // of the comparison with the same content.
    ASSERT_EQ(::truncate(path.c_str(), limit), 0) << std::strerror(errno);
    // The text takes 32 bytes, so 134,217,696 NUL bytes follow the last line feed. They form one
    // last line without a separator, a name that matches no property, and so only app.mainjar is
    // left.
    EXPECT_EQ(dump(CfgFile::load(path)), "Application/app.mainjar=[a.jar]\n");
}

// The line is the number of the faulty header in the file, counted from 1.
struct BracketCase {
    const char* name;
    const char* content;
    int line;
};

const BracketCase kBracketCases[] = {
    {"first line", "[Application\napp.mainjar=a\n", 1},
    {"bracket alone at the end without line feed", "[Application]\napp.mainjar=a\n[", 3},
    {"empty and comment lines count", "\n;c\n[JavaOptions\n", 3},
    {"inside an unknown section", "[Other]\nx=y\n\n[Application\n", 4},
    {"after valid sections",
     "[Application]\napp.mainjar=a\n[JavaOptions]\njava-options=b\n\n"
     "; end\n[ArgOptions\r\n",
     7},
    {"closing bracket on the next line does not help", "[Application\n]\n", 1},
    {"opening bracket after the closing one", "x\n\n]Application[\n[Application[\n", 4},
};

// One broken header fails the whole load, even when valid sections come before it or when it
// stands inside a section that is otherwise ignored.
TEST(CfgFileLoad, HeaderWithoutClosingBracketGivesLineNumber) {
    TempDir dir;
    for (const BracketCase& c : kBracketCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("bad.cfg", c.content);
        expectLoadError(path, "Error parsing [" + path + "] file at " + std::to_string(c.line) +
                                  ": Missing ']' character");
    }
}

TEST(CfgFileLoad, LineNumbersBeyondAThousand) {
    TempDir dir;
    std::string content = "[Application]\n";
    for (int i = 0; i < 1233; ++i) {
        // The filler cycles through an empty line, a comment and a property, 411 of each, so a
        // kind of line that was left out of the count would change the reported number.
        content += i % 3 == 0 ? "\n" : (i % 3 == 1 ? ";c\n" : "app.mainjar=a\n");
    }
    content += "[Broken\n";
    const std::string path = dir.write("long.cfg", content);
    expectLoadError(path, "Error parsing [" + path + "] file at 1235: Missing ']' character");
}

// For tests that look only at the loaded result and not at the path. The file name is always the
// same, so each call relies on its content replacing that of the call before.
CfgFile loadText(const TempDir& dir, const std::string& content) {
    return CfgFile::load(dir.write("q.cfg", content));
}

// The file is read in chunks of 64 KiB: lines that end just before, on or after a chunk's end,
// lines longer than a chunk, and a last line without line feed must come out whole.
TEST(CfgFileLoad, LinesAcrossReadChunks) {
    // The file is a header, a comment used as padding, and the property line under test. Changing
    // the padding moves the end of that line to any wanted offset without touching the value
    // itself.
    TempDir dir;
    const std::string header = "[JavaOptions]\n";
    const std::string name = "java-options=";
    for (size_t boundary : {size_t(65536), size_t(131072), size_t(196608)}) {
        // Shift 0 makes the value's last byte the last one of a chunk, with the line feed opening
        // the next. At -1 the line feed is the chunk's last byte, and at 1 the closing '>' is the
        // first byte of the next chunk.
        for (int shift : {-20, -2, -1, 0, 1, 2, 20}) {
            for (size_t valueLength : {size_t(10), size_t(70000), size_t(150000)}) {
                for (bool last : {false, true}) {
                    // The value's line ends at boundary + shift.
                    const size_t lineEnd = boundary + shift;
                    // The 2 stands for the padding line's ';' and line feed. With a 14-byte header
                    // and a 13-byte name, a 10-byte value gives 39, so a line end of 65516 needs
                    // 65477 padding characters.
                    const size_t fixed = header.size() + 2 + name.size() + valueLength;
                    // Long values can't end at the early offsets: 70,000 bytes need at least
                    // 70,029, more than the first boundary gives. Without this skip the unsigned
                    // subtraction below would wrap to a huge padding length.
                    if (lineEnd < fixed) {
                        continue;
                    }
                    SCOPED_TRACE("line end " + std::to_string(lineEnd) + ", value length " +
                                 std::to_string(valueLength) + (last ? ", last line" : ""));
                    std::string value(valueLength, 'v');
                    // The two marks show a byte lost, doubled or moved at either end of the value,
                    // which a run of equal letters could hide.
                    value.front() = '<';
                    value.back() = '>';
                    const std::string content = header + ";" + std::string(lineEnd - fixed, 'c') +
                                                "\n" + name + value +
                                                (last ? "" : "\njava-options=end\n");
                    // The closing text "\njava-options=end\n" has 1 + 13 + 3 + 1 = 18 bytes. This
                    // checks the test's own arithmetic; if it were off, the line would miss the
                    // intended offset and the case would prove nothing.
                    ASSERT_EQ(content.size(), last ? lineEnd : lineEnd + 18);
                    const CfgFile cfg = loadText(dir, content);
                    const CfgFile::Properties& props = cfg.getProperties(SectionName::JavaOptions);
                    ASSERT_EQ(props.size(), 1u);
                    const std::vector<std::string>& values = props.begin()->second;
                    ASSERT_EQ(values.size(), last ? 1u : 2u);
                    // Compared inside EXPECT_TRUE so that a failure reports the size and doesn't
                    // print up to 150,000 characters.
                    EXPECT_TRUE(values[0] == value) << "got " << values[0].size() << " bytes";
                    if (!last) {
                        EXPECT_EQ(values[1], "end");
                    }
                }
            }
        }
    }
    // A header cut by a chunk's end still counts as one line.
    const std::string path =
        dir.write("bad.cfg", ";" + std::string(65530, 'c') + "\n\n[JavaOptions\n[Application]\n");
    expectLoadError(path, "Error parsing [" + path + "] file at 3: Missing ']' character");
}

TEST(CfgFileQueries, AbsentSectionReadsAsTheSameEmptyMap) {
    TempDir dir;
    const CfgFile cfg = loadText(dir, "[Application]\napp.mainjar=a\n");
    const CfgFile::Properties& first = cfg.getProperties(SectionName::JavaOptions);
    const CfgFile::Properties& second = cfg.getProperties(SectionName::ArgOptions);
    EXPECT_TRUE(first.empty());
    // The addresses are compared, not just the contents: all absent sections share one empty map,
    // whichever section is asked for.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(&first, &cfg.getProperties(SectionName::JavaOptions));
    // Asking for absent sections must not add them to the file.
    EXPECT_EQ(dump(cfg), "Application/app.mainjar=[a]\n");
}

TEST(CfgFileQueries, IdsCompareByText) {
    TempDir dir;
    const CfgFile cfg = loadText(dir, "[ArgOptions]\narguments=a\n");
    // A distinct buffer with the same text finds the same entries.
    static const char sectionText[] = "ArgOptions";
    static const char propertyText[] = "arguments";
    const CfgFile::Properties& props = cfg.getProperties(CfgFile::SectionId(sectionText));
    ASSERT_EQ(props.size(), 1u);
    EXPECT_EQ(props.count(CfgFile::PropertyId(propertyText)), 1u);
}

TEST(CfgFileQueries, SetPropertyValueReplacesOrCreates) {
    TempDir dir;
    CfgFile cfg = loadText(dir,
                           "[ArgOptions]\narguments=a\narguments=b\n[Application]\n"
                           "app.mainjar=m\napp.splash=s\n");
    // The three calls cover the three situations: the values [a][b] are replaced as a whole by
    // [x], a new property joins an existing section beside its other properties, and a section
    // that the file lacks is created.
    CfgFile& self =
        cfg.setPropertyValue(SectionName::ArgOptions, PropertyName::arguments, {"x"})
            .setPropertyValue(SectionName::Application, PropertyName::runtime, {"r"})
            .setPropertyValue(SectionName::JavaOptions, PropertyName::javaOptions, {"-Da", "-Db"});
    // The chain must work on the object itself; otherwise the later calls would change something
    // other than the file dumped below.
    EXPECT_EQ(&self, &cfg);
    EXPECT_EQ(dump(cfg),
              "Application/app.mainjar=[m]\nApplication/app.runtime=[r]\n"
              "Application/app.splash=[s]\nJavaOptions/java-options=[-Da][-Db]\n"
              "ArgOptions/arguments=[x]\n");
}

// asString() gives the last value, so a later line overrides an earlier one, while asPathList()
// joins all values with ':'. With no values both give an empty string.
TEST(CfgFileQueries, Converters) {
    struct Case {
        std::vector<std::string> values;
        const char* last;
        const char* pathList;
    };
    // Empty values keep their place, so two of them give ":". Nothing is escaped either: a value
    // that already holds a colon can't be told apart from two entries in the joined text.
    const Case cases[] = {
        {{"a", "b", "c"}, "c", "a:b:c"},   {{"a"}, "a", "a"}, {{}, "", ""}, {{"", ""}, "", ":"},
        {{"a:b", "", "c"}, "c", "a:b::c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.values));
        const CfgFile::Properties::value_type entry(PropertyName::classpath, c.values);
        EXPECT_EQ(CfgFile::asString(entry), c.last);
        EXPECT_EQ(CfgFile::asPathList(entry), c.pathList);
    }
    // The separator is a parameter of join(); the colon belongs to asPathList() alone.
    EXPECT_EQ(join({"a", "b"}, ';'), "a;b");
    EXPECT_EQ(join({}, ';'), "");
}

}  // namespace
