// Standard error of the test's own process, caught while a capture is alive.
#ifndef TEST_SUPPORT_STDERRCAPTURE_H_
#define TEST_SUPPORT_STDERRCAPTURE_H_

#include <cstdio>
#include <string>

namespace testing_support {

// File descriptor 2 goes to a temporary file from construction until text() or destruction, so
// that what the C library and direct writes send there is caught alike.
class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Ends the capture and returns everything that arrived.
    std::string text();

  private:
    void restore();

    std::FILE* file;
    int saved;
};

}  // namespace testing_support

#endif  // TEST_SUPPORT_STDERRCAPTURE_H_
