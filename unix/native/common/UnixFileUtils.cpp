// The file-system queries of FileUtils, through POSIX.
#include "FileUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "ErrorHandling.h"

namespace FileUtils {

bool isFileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

bool isRegularFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string toAbsolutePath(const std::string& path) {
    if (!path.empty() && isDirSeparator(path[0])) {
        return path;
    }

    // A current directory longer than the buffer makes getcwd fail and is reported as such.
    std::vector<char> buffer(1024, '\0');
    if (!getcwd(buffer.data(), buffer.size())) {
        // Read before the message is built, which may set errno itself.
        const std::string error = lastCRTError();
        throw makeException(tstrings::any() << "getcwd() failed. Error: " << error,
                            TW_SOURCE_CODE_POS);
    }
    const std::string cwd(buffer.data());
    if (cwd.empty()) {
        throw makeException("getcwd() returned empty string", TW_SOURCE_CODE_POS);
    }

    if (path.empty()) {
        return cwd;
    }
    return combinePath(cwd, path);
}

}  // namespace FileUtils
