// The launcher configuration file: its parser, its sections and properties, and the queries and
// macro expansion over it.
#ifndef SHARE_NATIVE_APPLAUNCHER_CFGFILE_H_
#define SHARE_NATIVE_APPLAUNCHER_CFGFILE_H_

#include <cstring>
#include <map>
#include <string>
#include <vector>

class CfgFile {
  public:
    struct SectionNameTag {};
    struct PropertyNameTag {};

    // A section or property name. It points at static text it does not own and compares by text.
    template <class Tag>
    class Id {
      public:
        explicit constexpr Id(const char* name) : name(name) {}

        constexpr const char* str() const { return name; }

        bool operator==(const Id& other) const { return std::strcmp(name, other.name) == 0; }
        bool operator!=(const Id& other) const { return !(*this == other); }
        // strcmp compares bytes as unsigned char; a proper prefix sorts first.
        bool operator<(const Id& other) const { return std::strcmp(name, other.name) < 0; }

      private:
        const char* name;
    };

    typedef Id<SectionNameTag> SectionId;
    typedef Id<PropertyNameTag> PropertyId;
    typedef std::map<PropertyId, std::vector<std::string>> Properties;
    typedef std::map<std::string, std::string> Macros;

    // Throws TwError when the file cannot be opened or read to the end, or when a line starting
    // with "[" holds no "]". Anything else the file holds is accepted.
    static CfgFile load(const std::string& path);

    // The section's properties, or an always-empty map when the section is absent.
    const Properties& getProperties(const SectionId& section) const;

    // Replaces the property's values, creating the section and property when absent.
    CfgFile& setPropertyValue(const SectionId& section, const PropertyId& property,
                              const std::vector<std::string>& values);

    // A copy whose values have every macro name replaced by its text, repeated until a pass
    // changes nothing: with {"$A": "/a", "$B": "$A/b"} the value "$B" becomes "/a/b".
    // A value may change in as many passes as there are macros; one still changing after that
    // (macros whose texts name themselves or each other) throws TwError
    // "Failed to expand macros in \"<value>\"" with the value as loaded.
    CfgFile expandMacros(const Macros& macros) const&;

    // The same, expanding this file's own values instead of a copy of them, so that
    // CfgFile::load(path).expandMacros(macros) copies no value. After a failure this file is left
    // partly expanded.
    CfgFile expandMacros(const Macros& macros) &&;

    // The last value of the entry; "" for an empty list.
    static std::string asString(const Properties::value_type& entry);

    // All values joined with ':': {a, b, c} gives "a:b:c".
    static std::string asPathList(const Properties::value_type& entry);

  private:
    typedef std::map<SectionId, Properties> PropertyMap;

    PropertyMap data;
    Properties empty;
};

namespace SectionName {
inline constexpr CfgFile::SectionId Application("Application");
inline constexpr CfgFile::SectionId JavaOptions("JavaOptions");
inline constexpr CfgFile::SectionId AppCDSJavaOptions("AppCDSJavaOptions");
inline constexpr CfgFile::SectionId AppCDSGenerateCacheJavaOptions(
    "AppCDSGenerateCacheJavaOptions");
inline constexpr CfgFile::SectionId ArgOptions("ArgOptions");
}  // namespace SectionName

namespace PropertyName {
inline constexpr CfgFile::PropertyId version("app.version");
inline constexpr CfgFile::PropertyId mainjar("app.mainjar");
inline constexpr CfgFile::PropertyId mainmodule("app.mainmodule");
inline constexpr CfgFile::PropertyId mainclass("app.mainclass");
inline constexpr CfgFile::PropertyId classpath("app.classpath");
inline constexpr CfgFile::PropertyId modulepath("app.modulepath");
inline constexpr CfgFile::PropertyId runtime("app.runtime");
inline constexpr CfgFile::PropertyId splash("app.splash");
inline constexpr CfgFile::PropertyId memory("app.memory");
inline constexpr CfgFile::PropertyId arguments("arguments");
inline constexpr CfgFile::PropertyId javaOptions("java-options");
}  // namespace PropertyName

// The values in order with `separator` between them: join({"a", "b"}, ':') == "a:b".
std::string join(const std::vector<std::string>& values, char separator);

#endif  // SHARE_NATIVE_APPLAUNCHER_CFGFILE_H_
