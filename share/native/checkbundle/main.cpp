// check-bundle [--notarization] BUNDLE.app: prints what the launcher will make of a bundle (and,
// with --notarization, what the notary service would reject); exit 1 on errors.
// check-bundle --verify [--trust-root CERT] PATH: verifies the code signatures of a bundle, a
// Mach-O file or a JAR as macOS does.
// check-bundle --cfg-query ...: the packaging tool's questions about a configuration file.
#include <cstdio>
#include <ctime>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "BundleChecker.h"
#include "CfgQuery.h"
#include "CmsSignature.h"
#include "Logger.h"
#include "SignatureCheck.h"
#include "tstrings.h"

namespace {

// One line on standard error; the paths in it may hold any byte.
int fail(const std::string& line, int code = 2) {
    std::fprintf(stderr, "check-bundle: %s\n", tstrings::escapeControls(line).c_str());
    return code;
}

// check-bundle --verify [--trust-root CERT] PATH
int verify(const std::vector<std::string>& args) {
    checkbundle::VerifyOptions options;
    options.now = static_cast<int64_t>(std::time(nullptr));
    std::string path;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--trust-root" && i + 1 < args.size() && path.empty()) {
            std::string error;
            if (!checkbundle::CmsSignature::loadCertificate(args[++i], options.trustRoot, error)) {
                return fail("--trust-root: " + error);
            }
        } else if (!args[i].empty() && args[i][0] != '-' && path.empty()) {
            path = args[i];
        } else {
            path.clear();
            break;
        }
    }
    if (path.empty()) {
        return fail("usage: check-bundle --verify [--trust-root CERT] BUNDLE.app|MACHO|JAR");
    }
    checkbundle::SignatureCheck check(options);
    check.verifyPath(path);
    const std::string text = check.format();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return check.report.count(checkbundle::Finding::Error) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The launcher's code logs to standard output until told otherwise; the findings go there.
    static NopLogAppender quiet;
    Logger::defaultLogger().setAppender(quiet);

    if (argc >= 2 && std::string(argv[1]) == "--cfg-query") {
        return cfgquery::run(std::vector<std::string>(argv + 2, argv + argc));
    }
    if (argc >= 2 && std::string(argv[1]) == "--verify") {
        try {
            return verify(std::vector<std::string>(argv + 2, argv + argc));
        } catch (const checkbundle::NotABundle& e) {
            return fail(e.what());
        } catch (const std::bad_alloc&) {
            return fail("out of memory", 1);
        } catch (const std::exception& e) {
            return fail(std::string("internal error: ") + e.what(), 1);
        }
    }
    const bool notarization = argc == 3 && std::string(argv[1]) == "--notarization";
    if (argc != 2 + notarization || argv[argc - 1][0] == '-') {
        return fail("usage: check-bundle [--notarization] BUNDLE.app");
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
