// The system log sender over a POSIX datagram socket.
#include "SystemLog.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Closes the socket at the end of the scope.
class Socket {
  public:
    Socket() : fd(::socket(AF_UNIX, SOCK_DGRAM, 0)) {}
    ~Socket() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    const int fd;
};

}  // namespace

namespace SystemLog {

bool send(const char* socketPath, const char* ident, const std::string& line) noexcept {
    sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (std::strlen(socketPath) >= sizeof(address.sun_path)) {
        return false;
    }
    std::strcpy(address.sun_path, socketPath);

    const Socket log;
    // Not handed to the runtime's processes; and a full queue answers EAGAIN instead of waiting,
    // where syslog(3) waits for as long as the log does not read.
    if (log.fd < 0 || ::fcntl(log.fd, F_SETFD, FD_CLOEXEC) != 0 ||
        ::fcntl(log.fd, F_SETFL, ::fcntl(log.fd, F_GETFL) | O_NONBLOCK) != 0) {
        return false;
    }

    char stamp[32] = "";
    const time_t now = ::time(nullptr);
    struct tm local;
    if (::localtime_r(&now, &local) != nullptr) {
        ::strftime(stamp, sizeof(stamp), "%b %e %H:%M:%S ", &local);
    }
    char head[128];
    std::snprintf(head, sizeof(head), "<%d>%s%s[%ld]: ", LOG_USER | LOG_ERR, stamp, ident,
                  static_cast<long>(::getpid()));
    std::string datagram;
    try {
        datagram = head + line;
    } catch (...) {
        return false;
    }

    for (;;) {
        // MSG_DONTWAIT says the same for this one call.
        const ssize_t sent = ::sendto(log.fd, datagram.data(), datagram.size(), MSG_DONTWAIT,
                                      reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        if (sent >= 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

}  // namespace SystemLog
