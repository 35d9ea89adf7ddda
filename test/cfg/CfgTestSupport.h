// Temporary directories with real configuration files, and a readable dump of a parsed one.
#ifndef CFGTESTSUPPORT_H
#define CFGTESTSUPPORT_H

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "CfgFile.h"

namespace cfgtest {

class TempDir {
  public:
    TempDir() {
        std::string pattern = (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
        pattern += "/cfgtest.XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        dir = pattern;
    }
    ~TempDir() {
        nftw(
            dir.c_str(),
            [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return dir; }

    // Writes `content` byte for byte and returns the file's path.
    std::string write(const std::string& name, const std::string& content) const {
        const std::string file = dir + "/" + name;
        std::ofstream out(file, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) {
            throw std::runtime_error("cannot write " + file);
        }
        return file;
    }

  private:
    std::string dir;
};

// Shows carriage returns and other control bytes so that a mismatch is readable.
inline std::string visible(const std::string& text) {
    std::string out;
    for (unsigned char ch : text) {
        if (ch == '\r') {
            out += "\\r";
        } else if (ch < 0x20 || ch >= 0x7f) {
            static const char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out += hex[ch >> 4];
            out += hex[ch & 15];
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out;
}

// One line per property: "Section/name=[value][value]"; sections in their order of declaration.
inline std::string dump(const CfgFile& cfg) {
    const CfgFile::SectionId sections[] = {
        SectionName::Application, SectionName::JavaOptions, SectionName::AppCDSJavaOptions,
        SectionName::AppCDSGenerateCacheJavaOptions, SectionName::ArgOptions};
    std::string out;
    for (const CfgFile::SectionId& section : sections) {
        for (const auto& property : cfg.getProperties(section)) {
            out += section.str();
            out += "/";
            out += property.first.str();
            out += "=";
            for (const std::string& value : property.second) {
                out += "[" + visible(value) + "]";
            }
            out += "\n";
        }
    }
    return out;
}

}  // namespace cfgtest

#endif  // CFGTESTSUPPORT_H
