// The failure notice on Linux: the line goes to the system log, and nowhere else.
#include "FailureNotice.h"

#include <syslog.h>

namespace FailureNotice {

void show(const std::string& message) { ::syslog(LOG_ERR, "%s", message.c_str()); }

}  // namespace FailureNotice
