// check-bundle BUNDLE.app: prints what the launcher will make of a bundle; exit 1 on errors.
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "BundleChecker.h"
#include "Logger.h"
#include "tstrings.h"

namespace {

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
    } catch (const std::bad_alloc&) {
        // Exit 2 is for what the user typed; a failure of the checker itself is 1.
        return fail("out of memory", 1);
    } catch (const std::exception& e) {
        return fail(std::string("internal error: ") + e.what(), 1);
    } catch (...) {
        return fail("internal error", 1);
    }
}
