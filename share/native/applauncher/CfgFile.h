// The launcher configuration file: its parser, its sections and properties, and the queries and
// macro expansion over it.
#ifndef SHARE_NATIVE_APPLAUNCHER_CFGFILE_H_
#define SHARE_NATIVE_APPLAUNCHER_CFGFILE_H_

#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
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

    // One line as the parser read it, for tools that explain what a file does: the debug trace,
    // a packager's checker. The views point into the parser's buffer and live for the call only.
    struct Line {
        enum Kind {
            Empty,
            Comment,
            Header,     // `name` is the text between "[" and the last "]"
            BadHeader,  // a "[" without any "]": load throws right after
            Property,   // `name` and `value`; without a separator the whole line is the name
        };
        // What became of a header or property line.
        enum Fate {
            Kept,                // a known section opened, or a value stored
            UnknownName,         // a section or property name the launcher does not know
            BeforeFirstSection,  // a property line above every header
            InUnknownSection,    // a property line under an unknown header
        };

        size_t number;  // 1-based; every line counts
        Kind kind;
        Fate fate;
        bool hasSeparator;
        std::string_view text;  // the whole line without its line feed
        std::string_view name;
        std::string_view value;
    };

    // Told about every line in file order.
    class LineObserver {
      public:
        virtual ~LineObserver() = default;
        virtual void onLine(const Line& line) = 0;
    };

    // Throws TwError when the file cannot be opened or read to the end, or when a line starting
    // with "[" holds no "]". Anything else the file holds is accepted. `observer`, when given,
    // hears of every line before it is parsed further; what is kept is the same with or without.
    static CfgFile load(const std::string& path, LineObserver* observer = nullptr);

    // An observer that logs one WARNING per skipped section, unknown property name in a known
    // section and property line above the first section, with `path` and the line number:
    //   Line 4 of "/A/Demo.cfg": unknown section [Aplication]; its lines are skipped
    class SkippedLineTracer : public LineObserver {
      public:
        explicit SkippedLineTracer(std::string path) : path(std::move(path)) {}
        void onLine(const Line& line) override;

      private:
        std::string path;
    };

    // The section's properties, or an always-empty map when the section is absent.
    const Properties& getProperties(const SectionId& section) const;

    // Replaces the property's values, creating the section and property when absent.
    CfgFile& setPropertyValue(const SectionId& section, const PropertyId& property,
                              const std::vector<std::string>& values);

    // A copy whose values have every macro name replaced by its text, repeated until a pass
    // changes nothing: with {"$A": "/a", "$B": "$A/b"} the value "$B" becomes "/a/b".
    // A value that has not settled after 16 passes, or would never settle (macros whose texts
    // name themselves or each other, as when the bundle sits in a folder named "$APPDIR", found
    // before it grows), throws TwError "Failed to expand macros in \"<value>\"" with the value
    // as loaded.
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
// Every section name above, in that order.
inline constexpr CfgFile::SectionId all[] = {Application, JavaOptions, AppCDSJavaOptions,
                                             AppCDSGenerateCacheJavaOptions, ArgOptions};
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
// Every property name above, in that order.
inline constexpr CfgFile::PropertyId all[] = {version,   mainjar,    mainmodule, mainclass,
                                              classpath, modulepath, runtime,    splash,
                                              memory,    arguments,  javaOptions};
}  // namespace PropertyName

// The values in order with `separator` between them: join({"a", "b"}, ':') == "a:b".
std::string join(const std::vector<std::string>& values, char separator);

#endif  // SHARE_NATIVE_APPLAUNCHER_CFGFILE_H_
