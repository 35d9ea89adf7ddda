// A file read by its descriptor, opened without blocking and checked to be a regular file first.
#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace checkbundle {

namespace {

struct FdCloser {
    void operator()(const int* fd) const { ::close(*fd); }
};

}  // namespace

std::string readRegularFile(const std::string& path, size_t limit, bool headOnly,
                            std::string& text) {
    errno = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::strerror(errno);
    }
    const std::unique_ptr<const int, FdCloser> closer(&fd);
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        return std::strerror(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return "not a regular file";
    }
    if (!headOnly && static_cast<uint64_t>(info.st_size) > limit) {
        return "larger than " + std::to_string(limit >> 20) + " MiB";
    }
    char buffer[4096];
    // A file that grows while it is read is cut at the limit.
    while (text.size() < limit) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof(buffer), limit - text.size()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::strerror(errno);
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    return std::string();
}

}  // namespace checkbundle
