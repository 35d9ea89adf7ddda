// check-bundle [--notarization] BUNDLE.app: prints what the launcher will make of a bundle (and,
// with --notarization, what the notary service would reject); exit 1 on errors.
// check-bundle --cfg-query ...: the packaging tool's questions about a configuration file.
// check-bundle --help: the options.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "BundleChecker.h"
#include "CfgQuery.h"
#include "Logger.h"
#include "tstrings.h"

namespace {

const char kUsage[] = "usage: check-bundle [--notarization] BUNDLE.app";

const char kHelp[] =
    "Checks an application bundle the way its launcher will read it: the configuration, the\n"
    "paths it names, the runtime, the executables and the bundle's links. Prints each finding as\n"
    "FILE[:LINE]: error|warning: TEXT, then a summary; exit 1 when there is an error.\n"
    "\n"
    "  --notarization  also what Apple's notary service would reject in the bundle's Mach-O\n"
    "                  files and in those inside the JARs and zips of Contents/app\n"
    "  --cfg-query QUESTION CFG ...\n"
    "                  answers the packaging tool's questions about a configuration file\n"
    "  --help          prints this help\n";

// One line on standard error; the paths in it may hold any byte.
int fail(const std::string& line, int code = 2) {
    std::fprintf(stderr, "check-bundle: %s\n", tstrings::escapeControls(line).c_str());
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // The launcher's code logs to standard output until told otherwise; the findings go there.
    static NopLogAppender quiet;
    Logger::defaultLogger().setAppender(quiet);

    if (argc >= 2 && std::string(argv[1]) == "--cfg-query") {
        return cfgquery::run(std::vector<std::string>(argv + 2, argv + argc));
    }
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::printf("%s\n%s", kUsage, kHelp);
        return 0;
    }
    const bool notarization = argc == 3 && std::string(argv[1]) == "--notarization";
    if (argc != 2 + notarization || argv[argc - 1][0] == '-') {
        return fail(kUsage);
    }
    try {
        const checkbundle::Report report = checkbundle::checkBundle(argv[argc - 1], notarization);
        const std::string text = checkbundle::formatReport(report);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return report.count(checkbundle::Finding::Error) == 0 ? 0 : 1;
    } catch (const checkbundle::NotABundle& e) {
        return fail(e.what());
    } catch (const std::bad_alloc&) {
        // Exit 2 is for what the user typed; a failure of the checker itself is 1.
        return fail("out of memory", 1);
    } catch (const std::exception& e) {
        return fail(std::string("internal error: ") + e.what(), 1);
    } catch (...) {
        return fail("internal error", 1);
    }
}
