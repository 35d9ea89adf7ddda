// The failure notice on Linux: the line goes to the system log, and nowhere else.
#include "FailureNotice.h"

#include <errno.h>

#include "SystemLog.h"

namespace FailureNotice {

const char* systemLogSocket = "/dev/log";

void show(const std::string& message) {
    // Not syslog(3): it waits for as long as the log does not read, and a failed launch must end.
    SystemLog::send(systemLogSocket, program_invocation_short_name, message);
}

}  // namespace FailureNotice
