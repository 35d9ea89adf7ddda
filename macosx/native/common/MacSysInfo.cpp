// The macOS answers about the running process: its executable path and its arguments.
#include "SysInfo.h"

#include <mach-o/dyld.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ErrorHandling.h"
#include "tstrings.h"

namespace SysInfo {

int argc = 0;
char** argv = nullptr;

std::string getRealPath(const std::vector<char>& path) {
    const std::string text(path.data(), ::strnlen(path.data(), path.size()));

    // Every link level, "." and ".." resolved: the bundle is found from where the executable
    // really is, never from the text of some link on the way to it.
    char* const resolved = ::realpath(text.c_str(), nullptr);
    if (resolved == nullptr) {
        const std::string error = lastCRTError();
        throw makeException(tstrings::any() << "realpath(" << text << ") failed. Error: " << error,
                            TW_SOURCE_CODE_POS);
    }
    const std::unique_ptr<char, decltype(&std::free)> owner(resolved, &std::free);
    return std::string(resolved);
}

std::string getProcessModulePath() {
    // Resolved once: every user in the process (the bundle layout, the configuration's path, the
    // application path option) sees the same path, even when links change during the start.
    static const std::string resolved = [] {
        std::vector<char> buffer;
        uint32_t size = 0;
        for (;;) {
            const int rc = _NSGetExecutablePath(buffer.empty() ? nullptr : buffer.data(), &size);
            if (rc == 0) {
                break;
            }
            if (rc > 0) {
                throw makeException("_NSGetExecutablePath() failed", TW_SOURCE_CODE_POS);
            }
            buffer.assign(size, 0);
        }
        // realpath answers with an absolute path, whatever it was given.
        return getRealPath(buffer);
    }();
    return resolved;
}

std::vector<std::string> getCommandArgs(CommandArgProgramNameMode mode) {
    std::vector<std::string> result;
    if (argv == nullptr) {
        return result;
    }
    for (int i = (mode == WithoutProgramName ? 1 : 0); i < argc; ++i) {
        std::string arg = argv[i];
        if (!tstrings::startsWith(arg, "-psn_", tstrings::CASE_SENSITIVE)) {
            result.push_back(std::move(arg));
        }
    }
    return result;
}

}  // namespace SysInfo
