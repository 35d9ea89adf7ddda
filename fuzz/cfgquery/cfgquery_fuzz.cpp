// Feeds arbitrary configuration files to `check-bundle --cfg-query add-java-option` and checks,
// with the launcher's parser, that the file then reads as before with one java-options value more,
// last in [JavaOptions], and every other section untouched.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "CfgFile.h"
#include "CfgQuery.h"
#include "ErrorHandling.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "cfgquery_fuzz: %s\n", what.c_str());
    std::abort();
}

// One file for every input, removed when the fuzzer exits.
struct TempFile {
    TempFile() {
        char name[] = "/tmp/cfgquery_fuzz.XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) {
            fail("mkstemp failed");
        }
        ::close(fd);
        path = name;
    }
    ~TempFile() { ::unlink(path.c_str()); }
    std::string path;
};

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
        fail("cannot write " + path);
    }
}

const char kOption[] = "-Xfuzz=$APPDIR/x";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TempFile file;
    const std::string& path = file.path;
    writeFile(path, data, size);
    CfgFile before;
    try {
        before = CfgFile::load(path);
    } catch (const TwErrorBase&) {
        return 0;  // refused alike by the query, which loads the file first
    }
    try {
        cfgquery::answer({"add-java-option", path, kOption});
    } catch (const std::exception& e) {
        fail(std::string("a file the launcher reads was not edited: ") + e.what());
    }
    const CfgFile after = CfgFile::load(path);
    for (const CfgFile::SectionId& section : SectionName::all) {
        CfgFile::Properties expected = before.getProperties(section);
        if (section == SectionName::JavaOptions) {
            expected[PropertyName::javaOptions].push_back(kOption);
        }
        if (after.getProperties(section) != expected) {
            fail(std::string("section ") + section.str() + " reads differently");
        }
    }
    return 0;
}
