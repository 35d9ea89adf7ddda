// Sends one line to the system log's datagram socket without ever waiting for the log to read it.
// The sender is in unix/native/common/UnixSystemLog.cpp.
#ifndef SHARE_NATIVE_COMMON_SYSTEMLOG_H_
#define SHARE_NATIVE_COMMON_SYSTEMLOG_H_

#include <string>

namespace SystemLog {

// Sends "<11>Mmm dd hh:mm:ss ident[pid]: line" (user facility, error level, the form syslog(3)
// writes) as one datagram to the socket at `socketPath`. Returns whether the log queued it. A log
// that is full, gone or never there costs the datagram and nothing else: the sender never blocks,
// never raises a signal and throws nothing.
bool send(const char* socketPath, const char* ident, const std::string& line) noexcept;

}  // namespace SystemLog

#endif  // SHARE_NATIVE_COMMON_SYSTEMLOG_H_
