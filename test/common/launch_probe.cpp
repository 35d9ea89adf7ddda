// Runs app::launch with the body named by argv[1] and exits with the frame's result.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>
#include <stdexcept>

#include "ErrorHandling.h"
#include "Logger.h"
#include "app.h"

namespace {

void returnNormally() { TW_LOG_TRACE("body ran"); }

void throwTwError() {
    throw makeException(tstrings::any() << "Failed to find JVM in \"/x y\" directory.",
                        TW_SOURCE_CODE_POS);
}

void throwRuntimeError() {
    // Set right before the throw, so that errno holds ENOENT, a known value, when the exception
    // leaves the body.
    errno = ENOENT;
    throw std::runtime_error("this text is not shown");
}

void throwInt() { throw 42; }

void throwBadAlloc() { throw std::bad_alloc(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        // Exit codes 2 and 3 are the probe's own: 2 for a wrong argument count or an unknown mode,
        // 3 for a message still held after launch. A caller can tell them from the frame's result
        // as long as that is neither.
        return 2;
    }
    const std::string mode = argv[1];
    void (*body)() = nullptr;
    if (mode == "return") {
        body = returnNormally;
    } else if (mode == "twerror") {
        body = throwTwError;
    } else if (mode == "runtime") {
        body = throwRuntimeError;
    } else if (mode == "int") {
        body = throwInt;
    } else if (mode == "bad_alloc") {
        body = throwBadAlloc;
    } else {
        return 2;
    }
    const int result = app::launch(std::nothrow, body, nullptr);
    // Nothing is being reported any more.
    if (!app::lastErrorMsg().empty()) {
        return 3;
    }
    return result;
}
