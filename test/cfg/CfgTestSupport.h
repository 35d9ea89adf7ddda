// A readable dump of a parsed configuration file, control bytes shown.
#ifndef TEST_CFG_CFGTESTSUPPORT_H_
#define TEST_CFG_CFGTESTSUPPORT_H_

#include <string>

#include "CfgFile.h"

namespace cfgtest {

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

#endif  // TEST_CFG_CFGTESTSUPPORT_H_
