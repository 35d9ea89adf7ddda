// Saving and restoring one environment variable.
#include "EnvGuard.h"

#include <stdlib.h>

#include <utility>

namespace testing_support {

// Copies the variable's value at construction and writes it back or unsets the variable at
// destruction; wasSet tells an empty value from an absent one.
EnvGuard::EnvGuard(std::string name) : name(std::move(name)) {
    const char* value = ::getenv(this->name.c_str());
    wasSet = value != nullptr;
    if (wasSet) {
        saved = value;
    }
}

EnvGuard::~EnvGuard() {
    if (wasSet) {
        ::setenv(name.c_str(), saved.c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

}  // namespace testing_support
