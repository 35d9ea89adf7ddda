// Redirecting file descriptor 2 to a temporary file and back.
#include "StderrCapture.h"

#include <unistd.h>

#include <stdexcept>

namespace testing_support {

// Swaps descriptor 2 for a temporary file and keeps a duplicate of the old one, which restore()
// puts back once.
StderrCapture::StderrCapture() : file(std::tmpfile()), saved(-1) {
    if (file == nullptr) {
        throw std::runtime_error("tmpfile failed");
    }
    // Text buffered earlier belongs to the old destination.
    std::fflush(stderr);
    saved = ::dup(2);
    ::dup2(::fileno(file), 2);
}

StderrCapture::~StderrCapture() {
    restore();
    std::fclose(file);
}

std::string StderrCapture::text() {
    restore();
    std::rewind(file);
    std::string result;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
        result.append(buffer, n);
    }
    return result;
}

void StderrCapture::restore() {
    if (saved >= 0) {
        // Flushes while descriptor 2 still leads to the file; saved = -1 then makes later calls do
        // nothing.
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        saved = -1;
    }
}

}  // namespace testing_support
