// Runs app::launch with a body that fails or returns (argv[1]), with a recording failure notice
// in place of the platform's: each call appends "notice:<line>" to the file argv[2].
#include <cstdio>
#include <string>

#include "ErrorHandling.h"
#include "FailureNotice.h"
#include "app.h"

namespace {

const char* recordPath = nullptr;

void fail() {
    throw makeException(tstrings::any() << "Failed to find JVM in \"/x y\" directory.",
                        TW_SOURCE_CODE_POS);
}

// A path as a bundle may hold it: a terminal would clear its screen and start a new line.
void failWithControls() {
    throw makeException(tstrings::any()
                            << "Failed to find JVM in \"/x\x1b[2J\ny\xc2\x9b\" directory.",
                        TW_SOURCE_CODE_POS);
}

void succeed() {}

}  // namespace

// Linked in place of the platform's file: the library's copy is never pulled in.
namespace FailureNotice {

void show(const std::string& message) {
    if (std::FILE* file = std::fopen(recordPath, "ab")) {
        std::fprintf(file, "notice:%s\n", message.c_str());
        std::fclose(file);
    }
}

}  // namespace FailureNotice

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    recordPath = argv[2];
    const std::string body = argv[1];
    return app::launch(std::nothrow,
                       body == "fail"            ? fail
                       : body == "fail-controls" ? failWithControls
                                                 : succeed,
                       nullptr);
}
