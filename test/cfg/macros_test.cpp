// CfgFile::expandMacros: values, whole files and macros that never settle.
#include "CfgFile.h"

#include <gtest/gtest.h>

#include <string>

#include "CfgTestSupport.h"
#include "ErrorHandling.h"
#include "TempDir.h"

namespace {

using cfgtest::dump;
using testing_support::TempDir;

// The texts contain blanks but no macro names, so any value made of these names is settled after
// one changing pass.
const CfgFile::Macros kBundle = {
    {"$APPDIR", "/Apps/My App.app/Contents/app"},
    {"$BINDIR", "/Apps/My App.app/Contents/MacOS"},
    {"$ROOTDIR", "/Apps/My App.app"},
};

// The bundle sits in a folder named "$APPDIR": every macro text holds a macro name.
const CfgFile::Macros kBundleInDollarFolder = {
    {"$APPDIR", "/Users/u/$APPDIR/My.app/Contents/app"},
    {"$BINDIR", "/Users/u/$APPDIR/My.app/Contents/MacOS"},
    {"$ROOTDIR", "/Users/u/$APPDIR/My.app"},
};

// The bundle root ends in '$': its text joins with whatever follows the name it replaced.
const CfgFile::Macros kBundleInFolderEndingInDollar = {
    {"$APPDIR", "/u/x$/Contents/app"},
    {"$BINDIR", "/u/x$/Contents/MacOS"},
    {"$ROOTDIR", "/u/x$"},
};

// Two folders, each named "$ROOTDIR" 31 times: every pass would multiply the value's size by
// more than 60.
const CfgFile::Macros kBundleInRootDirFolders = [] {
    // Each folder name has 31 times 8, or 248, characters, which stays within the usual limit of
    // 255 bytes for one path component.
    std::string folder;
    for (int i = 0; i < 31; ++i) folder += "$ROOTDIR";
    // The root is 507 characters long and holds the name 62 times. Replacing one 8-character name
    // thus brings in 62 new ones, and unchecked growth would exhaust memory within a few passes.
    const std::string root = "/u/" + folder + "/" + folder + "/My.app";
    return CfgFile::Macros{{"$APPDIR", root + "/Contents/app"},
                           {"$BINDIR", root + "/Contents/MacOS"},
                           {"$ROOTDIR", root}};
}();

// "$ROOTDIR" and 64,000 times "ROOTDIR": each pass would resolve one name, formed by the root's
// '$' and the next "ROOTDIR".
const std::string kRootDirAndManyMore = [] {
    // The value is 448,008 characters long. After the first pass it begins "/u/x$ROOTDIR", with a
    // new name formed from the root's '$', and the same happens again in each pass that follows.
    std::string value = "$ROOTDIR";
    for (int i = 0; i < 64000; ++i) value += "ROOTDIR";
    return value;
}();

// A row with `fails` set expects the error and ignores `expected`.
struct Case {
    const char* name;
    CfgFile::Macros macros;
    std::string value;
    std::string expected;  // empty with `fails`
    bool fails;
};

// A pass replaces the macros one after another in map order, and passes repeat until one leaves
// the value as it was. In the longest chain, "x$C$C" becomes "x$B$B", then "x$A$A", then "xaa",
// because each text names a macro whose turn in that pass is over. The rows copy the macro maps
// defined above, which must stay above: objects in one source file are initialized in the order of
// their definitions.
const Case kCases[] = {
    {"prefix", kBundle, "$APPDIR/lib/a.jar", "/Apps/My App.app/Contents/app/lib/a.jar", false},
    {"every occurrence", kBundle, "$APPDIR/a.jar:$APPDIR/b.jar:$ROOTDIR",
     "/Apps/My App.app/Contents/app/a.jar:/Apps/My App.app/Contents/app/b.jar:/Apps/My App.app",
     false},
    {"all three", kBundle, "-Dx=$BINDIR;$ROOTDIR;$APPDIR",
     "-Dx=/Apps/My App.app/Contents/MacOS;/Apps/My App.app;/Apps/My App.app/Contents/app", false},
    {"no delimiter needed after a name", kBundle, "$APPDIRX", "/Apps/My App.app/Contents/appX",
     false},
    {"other letter case is no name", kBundle, "$appdir/$AppDir", "$appdir/$AppDir", false},
    {"no macro", kBundle, "-Xmx1g", "-Xmx1g", false},
    {"dollar sign that begins no name", kBundle, "$HOME/$ $APP$", "$HOME/$ $APP$", false},
    {"empty value", kBundle, "", "", false},
    {"empty macro map", {}, "$APPDIR", "$APPDIR", false},
    {"empty macro name", {{"", "x"}}, "abc", "abc", false},
    {"text naming a later macro expands in the same pass",
     {{"$A", "$B/a"}, {"$B", "/b"}},
     "$A",
     "/b/a",
     false},
    {"text naming an earlier macro expands in the next pass",
     {{"$A", "/a"}, {"$B", "$A/b"}},
     "$B",
     "/a/b",
     false},
    // Each pass resolves one level, so this needs all three changing passes that three macros
    // allow.
    {"longest acyclic chain", {{"$A", "a"}, {"$B", "$A"}, {"$C", "$B"}}, "x$C$C", "xaa", false},
    {"macro text equal to its name settles", {{"$A", "$A"}}, "$A/x", "$A/x", false},
    {"swap within one pass settles", {{"$A", "$B"}, {"$B", "$A"}}, "$B", "$A", false},
    {"text holding its own name", {{"$A", "x$A"}}, "$A", "", true},
    // A name made by joining a replacement with the text after it expands in the next pass,
    // however many passes that takes.
    {"name made by a replacement", {{"$X", "$"}}, "$XX", "$", false},
    {"names made by replacements, one per pass", {{"$X", "$"}}, "a$XXXXXXXXXb", "a$b", false},
    {"$BB settles", {{"$B", "$"}}, "$BB", "$", false},
    // At most 16 passes, the last of which must change nothing, so that the work stays linear in
    // the value's length.
    {"a value that changes in 15 passes",
     {{"$X", "$"}},
     "a$" + std::string(15, 'X') + "b",
     "a$b",
     false},
    {"a value that a 16th pass still changes",
     {{"$X", "$"}},
     "a$" + std::string(16, 'X') + "b",
     "",
     true},
    {"a folder ending in $ and a name formed in each of 64,000 passes",
     kBundleInFolderEndingInDollar, kRootDirAndManyMore, "", true},
    {"name made across a folder ending in $", kBundleInFolderEndingInDollar,
     "$ROOTDIRROOTDIRROOTDIRROOTDIR/a.jar", "/u/x/u/x/u/x/u/x$/a.jar", false},
    {"name made across a folder ending in $, other macro", kBundleInFolderEndingInDollar,
     "$ROOTDIRAPPDIR", "/u/x/u/x$/Contents/app", false},
    {"name made across a root ending in part of a name",
     {{"$APPDIR", "/u/$ROOT/Contents/app"},
      {"$BINDIR", "/u/$ROOT/Contents/MacOS"},
      {"$ROOTDIR", "/u/$ROOT"}},
     "$ROOTDIRDIR/a",
     "/u//u/$ROOT/a",
     false},
    {"names made by joins, texts naming macros", {{"$A", "x$"}, {"$B", "$A"}}, "$BA", "xx$", false},
    {"texts holding each other's names", {{"$A", "<$B>"}, {"$B", "[$A]"}}, "$A", "", true},
    {"bundle in a folder named $APPDIR", kBundleInDollarFolder, "$APPDIR/lib/a.jar", "", true},
    {"bundle in a folder named $APPDIR, root", kBundleInDollarFolder, "$ROOTDIR", "", true},
    {"cyclic macros leave values without names alone", kBundleInDollarFolder, "-Xmx1g", "-Xmx1g",
     false},
    {"bundle in folders named $ROOTDIR many times", kBundleInRootDirFolders, "$APPDIR/a.jar", "",
     true},
    {"bundle in folders named $ROOTDIR, name made by a join", kBundleInRootDirFolders, "$$APPDIR",
     "", true},
    {"a chain into a cycle", {{"$A", "$B"}, {"$B", "<$C>"}, {"$C", "[$B]"}}, "$A", "", true},
    {"a chain that ends",
     {{"$A", "<$B>"}, {"$B", "<$C>"}, {"$C", "c"}},
     "$A$A",
     "<<c>><<c>>",
     false},
    // The texts name each other, but the second pass restores the first one's value.
    {"swap in two passes settles", {{"$A", "$B"}, {"$B", "$A"}}, "$A", "$A", false},
};

// The value is stored as the only classpath entry of a file built in memory, so parsing plays no
// part in the result.
TEST(CfgFileExpandMacros, Values) {
    TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new object for each row keeps the values of one row out of the next.
        CfgFile cfg;
        cfg.setPropertyValue(SectionName::Application, PropertyName::classpath, {c.value});
        if (c.fails) {
            try {
                cfg.expandMacros(c.macros);
                ADD_FAILURE() << "no error";
            } catch (const TwError<std::runtime_error>& e) {
                // The message quotes the value as it was before the first pass, not the partly
                // expanded text, which could be very long for macros that grow.
                EXPECT_EQ(std::string(e.rawMessage()),
                          "Failed to expand macros in \"" + c.value + "\"");
            }
        } else {
            // Called on a named object, expandMacros() returns a new file and leaves its source
            // alone.
            const CfgFile expanded = cfg.expandMacros(c.macros);
            EXPECT_EQ(expanded.getProperties(SectionName::Application).at(PropertyName::classpath),
                      std::vector<std::string>{c.expected});
        }
        // Checked after both branches: the source must keep its value when the expansion fails,
        // too.
        EXPECT_EQ(cfg.getProperties(SectionName::Application).at(PropertyName::classpath),
                  std::vector<std::string>{c.value});
    }
}

// Covers what the single-value rows can't: several sections and properties in one call, several
// values in one property, and values without macros or without text beside those that change.
TEST(CfgFileExpandMacros, WholeFileIsExpandedAndSourceKept) {
    TempDir dir;
    const CfgFile loaded = CfgFile::load(
        dir.write("app.cfg",
                  "[Application]\napp.mainjar=$APPDIR/main.jar\napp.classpath=$APPDIR/a.jar\n"
                  "app.classpath=plain.jar\napp.runtime=$ROOTDIR/Contents/runtime\n"
                  "[JavaOptions]\njava-options=-Dbin=$BINDIR\njava-options=-Dx=$APPDIRS\n"
                  "[ArgOptions]\narguments=$ROOTDIR\narguments=\n"));
    const std::string before = dump(loaded);
    const CfgFile expanded = loaded.expandMacros(kBundle);
    // "$APPDIRS" becomes the folder followed by "S", as a name needs no delimiter after it. The
    // empty argument survives as an empty value and isn't dropped.
    EXPECT_EQ(dump(expanded),
              "Application/app.classpath=[/Apps/My App.app/Contents/app/a.jar][plain.jar]\n"
              "Application/app.mainjar=[/Apps/My App.app/Contents/app/main.jar]\n"
              "Application/app.runtime=[/Apps/My App.app/Contents/runtime]\n"
              "JavaOptions/java-options=[-Dbin=/Apps/My App.app/Contents/MacOS]"
              "[-Dx=/Apps/My App.app/Contents/appS]\n"
              "ArgOptions/arguments=[/Apps/My App.app][]\n");
    EXPECT_EQ(dump(loaded), before);
    // Without macros the result is an equal copy, with nothing lost or reordered.
    EXPECT_EQ(dump(loaded.expandMacros({})), before);
    // A temporary is expanded in place, to the same result.
    EXPECT_EQ(dump(CfgFile(loaded).expandMacros(kBundle)), dump(expanded));
}

// One value that can't be settled fails the whole call; no partly expanded file is returned.
TEST(CfgFileExpandMacros, CyclicMacrosFailOnTheFirstValueThatNeverSettles) {
    TempDir dir;
    // The main jar holds no name, so it passes even with cyclic macros. Both remaining values
    // would fail, and the one in Application is reached before the one in JavaOptions.
    const CfgFile loaded =
        CfgFile::load(dir.write("app.cfg",
                                "[Application]\napp.mainjar=main.jar\napp.runtime=$ROOTDIR/rt\n"
                                "[JavaOptions]\njava-options=-Da=$APPDIR\n"));
    try {
        loaded.expandMacros(kBundleInDollarFolder);
        ADD_FAILURE() << "no error";
    } catch (const TwError<std::runtime_error>& e) {
        // Only the failing value is quoted, without its section or property name.
        EXPECT_EQ(std::string(e.rawMessage()), "Failed to expand macros in \"$ROOTDIR/rt\"");
    }
}

}  // namespace
