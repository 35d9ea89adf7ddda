// Output compared byte for byte, except for the source line numbers in it.
#ifndef TEST_SUPPORT_LINEMASK_H_
#define TEST_SUPPORT_LINEMASK_H_

#include <string>

namespace testing_support {

// Source lines move with every edit, so the digits right after a source file's name, ".cpp:" or
// ".cpp(", become "N"; no other number changes:
//   maskLineNumbers("[TRACE] app.cpp:52: Entering launch (12)") ==
//       "[TRACE] app.cpp:N: Entering launch (12)".
std::string maskLineNumbers(const std::string& text);

}  // namespace testing_support

#endif  // TEST_SUPPORT_LINEMASK_H_
