// The failure notice of the macOS check build made on Linux, which has no CoreFoundation: the line
// in the system log, sent to syslogd's socket without waiting; no alert. Never shipped.
#include "FailureNotice.h"

#include <stdlib.h>

#include "SystemLog.h"

namespace FailureNotice {

const char* systemLogSocket = "/var/run/syslog";

void show(const std::string& message) { SystemLog::send(systemLogSocket, getprogname(), message); }

}  // namespace FailureNotice
