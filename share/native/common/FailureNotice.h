// Shows the one line of a failed launch to a user who has no terminal to read standard error in.
#ifndef SHARE_NATIVE_COMMON_FAILURENOTICE_H_
#define SHARE_NATIVE_COMMON_FAILURENOTICE_H_

#include <string>

namespace FailureNotice {

// macOS: an alert titled with the application's name, with one OK button, and the line in the
// system log. Linux: the system log only. Standard error is not touched; nothing is thrown; a log
// that does not read loses the line but never holds the launcher up.
void show(const std::string& message);

// The system log's socket, which show() writes to on Linux ("/dev/log"; macOS logs through
// os_log instead). Only tests point it elsewhere.
extern const char* systemLogSocket;

}  // namespace FailureNotice

#endif  // SHARE_NATIVE_COMMON_FAILURENOTICE_H_
