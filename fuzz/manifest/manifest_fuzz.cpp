// Fuzzes the manifest reader: a manifest it accepts has valid, distinct attribute names and values
// without line ends, no bigger than the input, and reads back the same when written again as jar
// writes it (lines of 72 bytes, continued after a space); one it refuses says at which line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "JarManifest.h"

namespace {

// "Name: value" cut into lines of at most 72 bytes, each after the first starting with a space.
std::string written(const std::string& name, const std::string& value) {
    const std::string line = name + ": " + value;
    std::string out = line.substr(0, 72) + "\n";
    for (size_t at = 72; at < line.size(); at += 71) {
        out += " " + line.substr(at, 71) + "\n";
    }
    return out;
}

bool sameLetters(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if ((a[i] | 0x20) != (b[i] | 0x20)) return false;  // names are letters, digits, '-', '_'
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkbundle::JarManifest manifest;
    std::string error;
    if (!manifest.read(bytes, error)) {
        if (error.rfind("line ", 0) != 0 || error.size() < 8 || error[5] < '1' || error[5] > '9') {
            __builtin_trap();  // a refusal names its line
        }
        return 0;
    }
    size_t total = manifest.droppedLine.size();
    std::string again;
    for (size_t i = 0; i < manifest.main.size(); ++i) {
        const auto& [name, value] = manifest.main[i];
        total += name.size() + value.size();
        if (!checkbundle::isAttributeName(name) ||
            value.find_first_of("\r\n") != std::string::npos ||
            manifest.find(name) != &value) {
            __builtin_trap();
        }
        for (size_t j = 0; j < i; ++j) {
            if (sameLetters(manifest.main[j].first, name)) __builtin_trap();
        }
        for (const std::string& entry : checkbundle::classPathEntries(value)) {
            if (entry.empty() || entry.find_first_of(" \t\n\r\f") != std::string::npos) {
                __builtin_trap();
            }
        }
        again += written(name, value);
    }
    if (total > size) {
        __builtin_trap();
    }
    checkbundle::JarManifest reread;
    if (!reread.read(again, error) || reread.main != manifest.main) {
        __builtin_trap();
    }
    return 0;
}
