// The launch frame: runs a body and turns its outcome into the process exit code and a report.
#ifndef SHARE_NATIVE_COMMON_APP_H_
#define SHARE_NATIVE_COMMON_APP_H_

#include <new>
#include <string>

class LogAppender;

namespace app {

// Runs `body` with the default logger pointed at standard error when TARNWICK_DEBUG is "true" and
// at nothing otherwise. Returns 0 when `body` returns, 1 when it throws; a failure is logged as one
// ERROR event that also reaches `lastErrorLogAppender` (null: defaultLastErrorLogAppender()), which
// by default prints the error's raw message as one line on standard error.
int launch(const std::nothrow_t&, void (*body)(), LogAppender* lastErrorLogAppender);

// Whether TARNWICK_DEBUG holds exactly "true".
bool isWithLogging();

// The text of the failure being reported right now, or "" outside a report.
std::string lastErrorMsg();

LogAppender& defaultLastErrorLogAppender();

}  // namespace app

#endif  // SHARE_NATIVE_COMMON_APP_H_
