// Temporary directories made with mkdtemp and removed with std::filesystem.
#include "TempDir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tw-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so the pattern must be a writable string; on success
    // it holds the created path, for example /tmp/tw-test-XXXXXX becoming /tmp/tw-test-a1B2c3.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    dir = fs::canonical(pattern).string();
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload reports a failed removal without a filesystem_error, which would end
    // the process if it left a destructor.
    fs::remove_all(dir, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
    const std::string file = dir + "/" + name;
    writeFile(file, content);
    return file;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& text) {
    const fs::path parent = fs::path(path).parent_path();
    // A bare name such as "a.txt" has an empty parent, so there is no directory to make.
    if (!parent.empty()) {
        fs::create_directories(parent);
    }
    std::ofstream out(path, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // A failed open also ends here: the stream is already in a failed state and the write does
    // nothing.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace testing_support
