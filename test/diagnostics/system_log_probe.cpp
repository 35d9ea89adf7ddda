// Runs a failing launch with the platform's own failure notice, its system log socket pointed at
// argv[1].
#include <string>

#include "ErrorHandling.h"
#include "FailureNotice.h"
#include "app.h"

namespace {

void fail() {
    throw makeException(tstrings::any() << "Failed to find JVM in \"/x y\" directory.",
                        TW_SOURCE_CODE_POS);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    FailureNotice::systemLogSocket = argv[1];
    return app::launch(std::nothrow, fail, nullptr);
}
