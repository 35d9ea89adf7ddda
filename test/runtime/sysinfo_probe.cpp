// Prints what the launcher learns about its own executable: the raw path, then the module path.
#include <mach-o/dyld.h>

#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "SysInfo.h"

int main() {
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> raw(size);
    if (_NSGetExecutablePath(raw.data(), &size) != 0) {
        return 2;
    }
    std::cout << raw.data() << "\n";
    try {
        std::cout << SysInfo::getProcessModulePath() << "\n";
    } catch (const std::exception& e) {
        std::cout << e.what() << "\n";
        return 1;
    }
    return 0;
}
