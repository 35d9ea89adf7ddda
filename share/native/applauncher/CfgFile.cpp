#include "CfgFile.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "ErrorHandling.h"
#include "FileUtils.h"
#include "tstrings.h"

namespace {

typedef std::map<CfgFile::SectionId, CfgFile::Properties> SectionMap;

// Lines outside any of the recognised sections belong here and are dropped.
constexpr CfgFile::SectionId UnknownSection("");

constexpr CfgFile::SectionId knownSections[] = {
    SectionName::Application,       SectionName::JavaOptions,
    SectionName::AppCDSJavaOptions, SectionName::AppCDSGenerateCacheJavaOptions,
    SectionName::ArgOptions,
};

constexpr CfgFile::PropertyId knownProperties[] = {
    PropertyName::version,   PropertyName::mainjar,     PropertyName::mainmodule,
    PropertyName::mainclass, PropertyName::classpath,   PropertyName::modulepath,
    PropertyName::runtime,   PropertyName::splash,      PropertyName::memory,
    PropertyName::arguments, PropertyName::javaOptions,
};

// Compares bytes with their count, so names holding a NUL byte never match, and builds no
// temporary string per line.
template <class IdT, size_t N>
const IdT* findId(const IdT (&ids)[N], const char* name, size_t length) {
    for (const IdT& id : ids) {
        const char* text = id.str();
        if (std::strlen(text) == length && std::memcmp(text, name, length) == 0) {
            return &id;
        }
    }
    return nullptr;
}

// Ends the current section: its properties replace what an earlier occurrence gathered, unless
// it gathered none.
class PurgeSection {
  public:
    PurgeSection(CfgFile::SectionId& section, CfgFile::Properties& pending, SectionMap& sections)
        : section(section), pending(pending), sections(sections) {}

    void operator()() {
        if (section == UnknownSection || pending.empty()) {
            return;
        }
        sections[section].swap(pending);
        section = UnknownSection;
        pending.clear();
    }

  private:
    CfgFile::SectionId& section;
    CfgFile::Properties& pending;
    SectionMap& sections;
};

class AddProperty {
  public:
    AddProperty(const CfgFile::SectionId& section, CfgFile::Properties& pending)
        : section(section), pending(pending) {}

    void operator()(const std::string& name, const std::string& value) {
        if (section == UnknownSection) {
            return;
        }
        const CfgFile::PropertyId* id = findId(knownProperties, name.data(), name.size());
        if (id != nullptr) {
            pending[*id].push_back(value);
        }
    }

  private:
    const CfgFile::SectionId& section;
    CfgFile::Properties& pending;
};

// Finds the "=" that splits a property line; one right after a backslash does not count.
size_t findSeparator(const std::string& line) {
    size_t pos = line.find('=');
    while (pos != std::string::npos && pos > 0 && line[pos - 1] == '\\') {
        pos = line.find('=', pos + 1);
    }
    return pos;
}

// One pass replaces every macro name in map order; macros whose text holds no name of a later
// macro thus expand in a single pass.
bool expandOnce(const std::string& value, const CfgFile::Macros& macros, std::string& out) {
    bool replaced = false;
    for (const auto& macro : macros) {
        const std::string& current = replaced ? out : value;
        if (macro.first.empty() || current.find(macro.first) == std::string::npos) {
            continue;
        }
        out = tstrings::replace(current, macro.first, macro.second);
        replaced = true;
    }
    return replaced && out != value;
}

// Passes stop once one changes nothing. Without a cycle among the macros that happens within as
// many changing passes as there are macros; a value still changing after that never settles, for
// instance when the bundle sits in a folder whose name holds "$APPDIR".
void expandValue(std::string& value, const CfgFile::Macros& macros) {
    // Values without a macro name, the most of them, are left without a copy.
    std::string current;
    if (!expandOnce(value, macros, current)) {
        return;
    }
    std::string next;
    for (size_t changingPasses = 1; expandOnce(current, macros, next); ++changingPasses) {
        if (changingPasses == macros.size()) {
            throw makeException(tstrings::any() << "Failed to expand macros in \"" << value << "\"",
                                TW_SOURCE_CODE_POS);
        }
        current.swap(next);
    }
    value.swap(current);
}

}  // namespace

CfgFile CfgFile::load(const std::string& path) {
    std::ifstream input(path, std::ios::in | std::ios::binary);
    if (!input.is_open()) {
        throw makeException(tstrings::any()
                                << "Error opening \"" << path << "\" file: " << lastCRTError(),
                            TW_SOURCE_CODE_POS);
    }

    CfgFile cfg;
    SectionId section = UnknownSection;
    Properties pending;
    PurgeSection purgeSection(section, pending, cfg.data);
    AddProperty addProperty(section, pending);

    // Reused across lines so that a line costs no allocation beyond the value it stores.
    std::string line;
    std::string name;
    std::string value;
    const std::string noValue;
    size_t lineNumber = 0;

    while (std::getline(input, line)) {
        ++lineNumber;
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line[0] == '[') {
            const size_t end = line.rfind(']');
            if (end == std::string::npos) {
                throw makeException(tstrings::any() << "Error parsing [" << path << "] file at "
                                                    << lineNumber << ": Missing ']' character",
                                    TW_SOURCE_CODE_POS);
            }
            purgeSection();
            const SectionId* known = findId(knownSections, line.data() + 1, end - 1);
            section = known != nullptr ? *known : UnknownSection;
            continue;
        }
        const size_t separator = findSeparator(line);
        if (separator == std::string::npos) {
            addProperty(line, noValue);
        } else {
            name.assign(line, 0, separator);
            value.assign(line, separator + 1, std::string::npos);
            addProperty(name, value);
        }
    }

    // getline stops at the end of the file and on a failed read alike; only the first is done.
    if (input.bad() || !input.eof()) {
        throw makeException(tstrings::any() << "Failed to read \"" << path
                                            << "\" file up to the end: " << lastCRTError(),
                            TW_SOURCE_CODE_POS);
    }
    purgeSection();
    return cfg;
}

const CfgFile::Properties& CfgFile::getProperties(const SectionId& section) const {
    const PropertyMap::const_iterator it = data.find(section);
    return it != data.end() ? it->second : empty;
}

CfgFile& CfgFile::setPropertyValue(const SectionId& section, const PropertyId& property,
                                   const std::vector<std::string>& values) {
    data[section][property] = values;
    return *this;
}

CfgFile CfgFile::expandMacros(const Macros& macros) const {
    CfgFile copy(*this);
    for (auto& section : copy.data) {
        for (auto& property : section.second) {
            for (std::string& value : property.second) {
                expandValue(value, macros);
            }
        }
    }
    return copy;
}

std::string CfgFile::asString(const Properties::value_type& entry) {
    return entry.second.empty() ? std::string() : entry.second.back();
}

std::string CfgFile::asPathList(const Properties::value_type& entry) {
    return join(entry.second, FileUtils::pathSeparator);
}

std::string join(const std::vector<std::string>& values, char separator) {
    return tstrings::join(values.begin(), values.end(), std::string(1, separator));
}
