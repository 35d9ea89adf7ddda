// The environment of the process, read and written through POSIX.
#include "SysInfo.h"

#include <cstdlib>

#include "ErrorHandling.h"
#include "tstrings.h"

namespace SysInfo {

std::string getEnvVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        throw makeException(tstrings::any() << "getenv(" << name << ") failed. Variable not set",
                            TW_SOURCE_CODE_POS);
    }
    // Copied into the returned string, so a later setenv cannot change what the caller holds.
    return value;
}

// The nothrow tag picks this overload. The fallback stands in only for an unset variable; one set
// to "" gives "".
std::string getEnvVariable(const std::nothrow_t&, const std::string& name,
                           const std::string& fallback) {
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? fallback : std::string(value);
}

bool isEnvVariableSet(const std::string& name) { return std::getenv(name.c_str()) != nullptr; }

void setEnvVariable(const std::string& name, const std::string& value) {
    // The 1 replaces an existing value. An empty name or one holding '=' makes setenv fail, and so
    // throws.
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
        // Taken before the message is built, since that may change errno.
        const std::string error = lastCRTError();
        throw makeException(
            tstrings::any() << "setenv(" << name << ", " << value << ") failed. Error: " << error,
            TW_SOURCE_CODE_POS);
    }
}

}  // namespace SysInfo
