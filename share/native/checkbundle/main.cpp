// check-bundle BUNDLE.app: prints what the launcher will make of a bundle; exit 1 on errors.
// check-bundle --cfg-query ...: the packaging tool's questions about a configuration file.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "BundleChecker.h"
#include "CfgQuery.h"
#include "Logger.h"

namespace {

int fail(const std::string& line) {
    std::fprintf(stderr, "check-bundle: %s\n", line.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The launcher's code logs to standard output until told otherwise; the findings go there.
    static NopLogAppender quiet;
    Logger::defaultLogger().setAppender(quiet);

    if (argc >= 2 && std::string(argv[1]) == "--cfg-query") {
        return cfgquery::run(std::vector<std::string>(argv + 2, argv + argc));
    }
    if (argc != 2 || argv[1][0] == '-') {
        return fail("usage: check-bundle BUNDLE.app");
    }
    try {
        const checkbundle::Report report = checkbundle::checkBundle(argv[1]);
        const std::string text = checkbundle::formatReport(report);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return report.count(checkbundle::Finding::Error) == 0 ? 0 : 1;
    } catch (const checkbundle::NotABundle& e) {
        return fail(e.what());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
