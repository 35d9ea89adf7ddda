// The packaging tool's questions about a configuration file, answered with the launcher's parser.
#include "CfgQuery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "AppLauncher.h"
#include "CfgFile.h"
#include "ErrorHandling.h"

namespace cfgquery {

namespace {

// Where the launcher keeps its java-options: the line after which a new one joins them.
class JavaOptionsPlace : public CfgFile::LineObserver {
  public:
    void onLine(const CfgFile::Line& line) override {
        if (line.kind == CfgFile::Line::Header) {
            inSection =
                line.fate == CfgFile::Line::Kept && line.name == SectionName::JavaOptions.str();
            if (inSection) {
                occurrences.push_back({line.number, false});
            }
        } else if (inSection && line.kind == CfgFile::Line::Property &&
                   line.fate == CfgFile::Line::Kept) {
            occurrences.back() = {line.number, true};
        }
    }

    // 0 when the file has no [JavaOptions] header. A later occurrence that stores a value
    // replaces what the earlier ones gathered; one that stores none leaves them.
    size_t insertAfter() const {
        for (auto it = occurrences.rbegin(); it != occurrences.rend(); ++it) {
            if (it->filled) {
                return it->last;
            }
        }
        return occurrences.empty() ? 0 : occurrences.back().last;
    }

  private:
    struct Occurrence {
        size_t last;  // the header's line, then the last stored property's
        bool filled;
    };
    bool inSection = false;
    std::vector<Occurrence> occurrences;
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string readAll(const std::string& path) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    std::string text;
    char chunk[65536];
    size_t n = 0;
    while (file && (n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        text.append(chunk, n);
    }
    if (!file || std::ferror(file.get())) {
        throw std::runtime_error("cannot read " + path);
    }
    return text;
}

struct FdCloser {
    void operator()(const int* fd) const {
        if (*fd >= 0) {
            ::close(*fd);
        }
    }
};

// Replaces `path` by a file holding `text`, through a new file beside it, so that a reader
// sees either the old file or the new one.
void replaceFile(const std::string& path, const std::string& text) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    }
    std::string temp = path + ".XXXXXX";
    int fd = ::mkstemp(&temp[0]);
    if (fd < 0) {
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    }
    std::unique_ptr<int, FdCloser> guard(&fd);
    size_t written = 0;
    bool ok = ::fchmod(fd, info.st_mode & 07777) == 0;
    while (ok && written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        written += ok ? static_cast<size_t>(n) : 0;
    }
    const int error = errno;
    ok = ok && ::close(fd) == 0;
    fd = -1;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        const int renameError = ok ? errno : error;
        ::unlink(temp.c_str());
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(renameError));
    }
}

std::string addJavaOption(const std::string& path, const std::string& option) {
    if (option.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) {
        throw UsageError("a java-options value cannot hold a line feed, a carriage return or NUL");
    }
    JavaOptionsPlace place;
    CfgFile::load(path, &place);
    const std::string text = readAll(path);
    const std::string line = "java-options=" + option + "\n";
    const size_t after = place.insertAfter();
    if (after == 0) {
        std::string out = text;
        if (!out.empty()) {
            out += out.back() == '\n' ? "\n" : "\n\n";
        }
        return out + "[" + SectionName::JavaOptions.str() + "]\n" + line;
    }
    // Lines end at '\n' only, as the parser splits them; a last line may lack one.
    size_t pos = 0;
    for (size_t number = 0; number < after && pos != std::string::npos; ++number) {
        pos = text.find('\n', pos);
        pos = pos == std::string::npos ? pos : pos + 1;
    }
    if (pos == std::string::npos) {
        return text + "\n" + line;
    }
    return text.substr(0, pos) + line + text.substr(pos);
}

// The values the launcher of the bundle at ROOT puts in place of $APPDIR, $BINDIR and $ROOTDIR.
CfgFile::Macros bundleMacros(const std::string& root) {
    CfgFile::Macros macros;
    macros["$APPDIR"] = root + "/" + BundleLayout::appDir;
    macros["$BINDIR"] = root + "/Contents/MacOS";
    macros["$ROOTDIR"] = root;
    return macros;
}

std::string runtimeDir(const std::string& cfgPath, const std::string& root) {
    const CfgFile cfg = CfgFile::load(cfgPath).expandMacros(bundleMacros(root));
    const CfgFile::Properties& app = cfg.getProperties(SectionName::Application);
    const auto runtime = app.find(PropertyName::runtime);
    if (runtime == app.end()) {
        return root + "/" + BundleLayout::runtimeDir;
    }
    return CfgFile::asString(*runtime);
}

}  // namespace

std::string answer(const std::vector<std::string>& args) {
    const std::string what = args.empty() ? std::string() : args[0];
    // With the bundle's root, the values as the launcher of that bundle passes them.
    if (what == "java-options" && (args.size() == 2 || args.size() == 3)) {
        const CfgFile cfg = args.size() == 3
                                ? CfgFile::load(args[1]).expandMacros(bundleMacros(args[2]))
                                : CfgFile::load(args[1]);
        const CfgFile::Properties& options = cfg.getProperties(SectionName::JavaOptions);
        const auto values = options.find(PropertyName::javaOptions);
        std::string out;
        if (values != options.end()) {
            for (const std::string& value : values->second) {
                out += value;
                out += '\0';
            }
        }
        return out;
    }
    if (what == "add-java-option" && args.size() == 3) {
        replaceFile(args[1], addJavaOption(args[1], args[2]));
        return std::string();
    }
    if (what == "runtime" && args.size() == 3) {
        return runtimeDir(args[1], args[2]) + '\0';
    }
    throw UsageError(
        "usage: check-bundle --cfg-query java-options CFG [BUNDLE-ROOT] | "
        "add-java-option CFG OPTION | runtime CFG BUNDLE-ROOT");
}

int run(const std::vector<std::string>& args) {
    try {
        const std::string out = answer(args);
        std::fwrite(out.data(), 1, out.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "check-bundle: %s\n", e.what());
        return 2;
    } catch (const TwErrorBase& e) {
        std::fprintf(stderr, "check-bundle: %s\n", e.rawMessage());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "check-bundle: %s\n", e.what());
    }
    return 1;
}

}  // namespace cfgquery
