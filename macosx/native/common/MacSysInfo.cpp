// The macOS answers about the running process: its executable path and its arguments.
#include "SysInfo.h"

#include <mach-o/dyld.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "ErrorHandling.h"
#include "FileUtils.h"
#include "tstrings.h"

namespace SysInfo {

int argc = 0;
char** argv = nullptr;

std::string getRealPath(const std::vector<char>& path) {
    const std::string text(path.data(), ::strnlen(path.data(), path.size()));

    struct stat st;
    if (::lstat(text.c_str(), &st) != 0) {
        const std::string error = lastCRTError();
        throw makeException(tstrings::any() << "lstat(" << text << ") failed. Error: " << error,
                            TW_SOURCE_CODE_POS);
    }
    if (!S_ISLNK(st.st_mode)) {
        return text;
    }

    // st_size is the target's length on most file systems but 0 on some; grow until the whole
    // target fits with a byte to spare.
    std::vector<char> scratch(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 1024);
    for (;;) {
        const ssize_t n = ::readlink(text.c_str(), scratch.data(), scratch.size());
        if (n < 0) {
            const std::string error = lastCRTError();
            throw makeException(tstrings::any()
                                    << "readlink(" << text << ") failed. Error: " << error,
                                TW_SOURCE_CODE_POS);
        }
        if (static_cast<size_t>(n) < scratch.size()) {
            const std::string target(scratch.data(), static_cast<size_t>(n));
            if (target.empty() || FileUtils::isDirSeparator(target[0])) {
                return target;
            }
            // A relative target is relative to the link's own directory, not to wherever the
            // user started the application from.
            std::string linkDir = FileUtils::dirname(text);
            if (linkDir.empty() && !text.empty() && FileUtils::isDirSeparator(text[0])) {
                linkDir = "/";
            }
            return FileUtils::combinePath(linkDir, target);
        }
        scratch.resize(scratch.size() * 2);
    }
}

std::string getProcessModulePath() {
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
    return FileUtils::toAbsolutePath(getRealPath(buffer));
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
