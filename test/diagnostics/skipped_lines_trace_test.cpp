// With TARNWICK_DEBUG=true the launcher names each line its parser skipped; without, nothing
// changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Bundle.h"

using namespace e2e;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::runProcess;

namespace {

// Looks at complete lines only: the loop ends when no further '\n' is found, so text after the
// last line feed is left out and empty input gives an empty list.
std::vector<std::string> warnings(const std::string& err) {
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t nl; (nl = err.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string line = err.substr(start, nl - start);
        // With position 0, rfind can match only at the start, so a line that merely contains the
        // tag further on is not counted.
        if (line.rfind("[WARNING] ", 0) == 0) result.push_back(line);
    }
    return result;
}

TEST(SkippedLinesTrace, OneWarningPerSkippedSectionUnknownNameAndEarlyLine) {
    const std::string cfg =
        "app.mainclass=early\n"    // 1: before the first section
        "[Aplication]\n"           // 2: unknown section
        "app.mainclass=x\n"        // 3: inside it, said with the section
        "[Application]\n"          //
        "app.mainclas=y\n"         // 5: unknown name
        "app.mainclass=probe.P\n"  //
        "; comment\n"              //
        "\n"                       //
        "[ArgOptions]\n"           //
        "=value\n"                 // 10: empty name
        "arguments=a\n";
    const std::string clean = "[Application]\napp.mainclass=probe.P\n[ArgOptions]\narguments=a\n";
    const TempDir tmp;
    const Bundle b(tmp.path, "Demo", &cfg, Runtime::Fake);
    const std::string at = " of \"" + b.cfgPath.string() + "\": ";
    const std::vector<std::string> expected = {
        "Line 1" + at +
            "property line before the first section: \"app.mainclass=early\"; the "
            "line is skipped",
        "Line 2" + at + "unknown section [Aplication]; its lines are skipped",
        "Line 5" + at + "unknown property name \"app.mainclas\"; the line is skipped",
        "Line 10" + at + "unknown property name \"\"; the line is skipped",
    };

    // Each run records to its own file, so the command lines can be compared after all three runs.
    auto run = [&](const Bundle& bundle, bool trace, const char* record) {
        ProcessOptions o = quietOptions();
        if (trace) o.setEnv["TARNWICK_DEBUG"] = "true";
        o.setEnv["FAKE_JLI_RECORD"] = (tmp.path / record).string();
        const ProcessResult r = runProcess(command(bundle.exe), o);
        EXPECT_EQ(r.exitCode, 0) << describe(r);
        return r;
    };

    const ProcessResult traced = run(b, true, "traced.txt");
    const std::vector<std::string> found = warnings(traced.err);
    // Stops here on a wrong count, as the loop below indexes `found` by the positions of
    // `expected`.
    ASSERT_EQ(found.size(), expected.size()) << traced.err;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(found[i].rfind("[WARNING] CfgFile.cpp:", 0), 0u) << found[i];
        // Cuts after the first ": ", which drops the tag and the source position; the test then
        // does not depend on where in CfgFile.cpp the warning is raised.
        EXPECT_EQ(found[i].substr(found[i].find(": ") + 2), expected[i]);
    }

    // Off, the launcher is silent and starts the same command line as from a clean file.
    const ProcessResult quiet = run(b, false, "quiet.txt");
    EXPECT_EQ(quiet.err, "");
    // Rewrites the configuration of the same bundle rather than making a second one, so paths in
    // the records cannot differ between the runs.
    writeFile(b.cfgPath, clean);
    run(b, false, "clean.txt");
    EXPECT_EQ(readFile(tmp.path / "clean.txt"), readFile(tmp.path / "quiet.txt"));
    // Tracing must add output only: the command line recorded with it equals the one recorded
    // without.
    EXPECT_EQ(readFile(tmp.path / "traced.txt"), readFile(tmp.path / "quiet.txt"));
}

}  // namespace
