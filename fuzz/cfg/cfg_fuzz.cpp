// Feeds arbitrary bytes to CfgFile::load through a real file and expands the result, checking both
// against a plain model of the file format and of the expansion passes.
//
// Input layout: the first byte picks a macro set; the rest is the file. Set 5 reads its macros
// from the input too, with texts no longer than their names so that expansion cannot grow.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "CfgFile.h"
#include "ErrorHandling.h"

namespace {

// Property name to its values, in the order the lines stand in the file, so comparing two models
// also checks the order of repeated properties.
typedef std::map<std::string, std::vector<std::string>> ModelProperties;
// Section name to its properties. A section without a known property has no entry here, whether it
// comes from parseModel or toModel; the equality checks rely on that.
typedef std::map<std::string, ModelProperties> ModelFile;

const char* const kSections[] = {"Application", "JavaOptions", "AppCDSJavaOptions",
                                 "AppCDSGenerateCacheJavaOptions", "ArgOptions"};
const char* const kProperties[] = {"app.version",   "app.mainjar",   "app.mainmodule",
                                   "app.mainclass", "app.classpath", "app.modulepath",
                                   "app.runtime",   "app.splash",    "app.memory",
                                   "arguments",     "java-options"};

// Aborts instead of throwing, so a call inside a try block cannot end up in that block's catch,
// and libFuzzer records the input as a crash.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "cfg_fuzz: %s\n", what.c_str());
    std::abort();
}

template <size_t N>
bool known(const char* const (&names)[N], const std::string& name) {
    for (const char* n : names) {
        if (name == n) {
            return true;
        }
    }
    return false;
}

// The format rules, written out directly; returns the 1-based line of a header without "]", or 0.
size_t parseModel(const std::string& text, ModelFile& out) {
    std::string section;
    bool inKnown = false;
    ModelProperties pending;
    // Assigns rather than merges: a repeated section replaces the earlier one, but only if it
    // holds a known property. "[ArgOptions]", "arguments=a", "[ArgOptions]", "arguments=b" leaves
    // just b; without the last line, a stays.
    auto endSection = [&] {
        if (inKnown && !pending.empty()) {
            out[section] = pending;
        }
        pending.clear();
    };
    size_t lineNumber = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // Counted before blank lines and comments are skipped, since the reported position is a
        // line of the file.
        ++lineNumber;
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line[0] == '[') {
            // The last ']' closes the name, so "[a]b]c" names the section "a]b" and the "c" is
            // ignored. As '[' is at 0, close is at least 1 and close - 1 cannot wrap.
            const size_t close = line.rfind(']');
            if (close == std::string::npos) {
                return lineNumber;
            }
            endSection();
            section = line.substr(1, close - 1);
            inKnown = known(kSections, section);
            continue;
        }
        // The first '=' without a backslash before it separates name and value, and the backslash
        // stays: "a\=b=c" gives the name "a\=b" and the value "c". Without a separator the whole
        // line is the name and the value is empty, which still counts as a value.
        size_t sep = 0;
        while (sep < line.size() && !(line[sep] == '=' && (sep == 0 || line[sep - 1] != '\\'))) {
            ++sep;
        }
        const std::string name = line.substr(0, sep);
        const std::string value = sep < line.size() ? line.substr(sep + 1) : std::string();
        if (inKnown && known(kProperties, name)) {
            pending[name].push_back(value);
        }
    }
    // The last section has no header after it to store it.
    endSection();
    return 0;
}

ModelFile toModel(const CfgFile& cfg) {
    ModelFile out;
    for (const char* s : kSections) {
        const CfgFile::Properties& props = cfg.getProperties(CfgFile::SectionId(s));
        for (const auto& p : props) {
            // parseModel creates a list only when it adds a value, so an empty list could never
            // match the model.
            if (p.second.empty()) {
                fail("empty value list");
            }
            out[s][p.first.str()] = p.second;
        }
    }
    return out;
}

// One pass from left to right that does not rescan inserted text: removing "$A" from "$$AA" leaves
// "$A" for a later pass. An empty name is returned early because find would match it at the same
// position forever.
std::string replaceAll(const std::string& s, const std::string& from, const std::string& to) {
    if (from.empty()) {
        return s;
    }
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(s, pos, hit - pos).append(to);
    }
    return out.append(s, pos, std::string::npos);
}

// Passes until one changes nothing; false when that does not happen within the launcher's bounds:
// 16 passes, and a size of (value + 1) * (2 * longest text + 2) bytes. The launcher may give up
// sooner only on a value that would never settle, and then this model runs into a bound as well.
bool expandModel(std::string& value, const CfgFile::Macros& macros) {
    // Macros that change nothing are left out, so they do not raise the limit. For a value of 2
    // bytes and a longest text of 4, the limit is 3 * 10 = 30 bytes.
    size_t longestText = 0;
    for (const auto& m : macros) {
        if (!m.first.empty() && m.first != m.second) {
            longestText = std::max(longestText, m.second.size());
        }
    }
    const size_t sizeLimit = (value.size() + 1) * (2 * longestText + 2);
    for (int pass = 1;; ++pass) {
        std::string next = value;
        for (const auto& m : macros) {
            next = replaceAll(next, m.first, m.second);
            if (next.size() > sizeLimit) {
                return false;
            }
        }
        if (next == value) {
            return true;
        }
        // Tested after the comparison, so the 16th pass may still confirm a settled value. With
        // "$X" replaced by "$", a '$' and 15 X settle in 15 passes and the 16th confirms it; 16 X
        // are refused.
        if (pass == 16) {
            return false;
        }
        value = next;
    }
}

// Advances the caller's data and size past the bytes it uses, so it must run before the rest is
// taken as the file.
CfgFile::Macros pickMacros(const uint8_t*& data, size_t& size) {
    if (size == 0) {
        return {};
    }
    const uint8_t choice = *data++ % 6;
    --size;
    switch (choice) {
        case 0:
            return {{"$APPDIR", "/A/b.app/Contents/app"},
                    {"$BINDIR", "/A/b.app/Contents/MacOS"},
                    {"$ROOTDIR", "/A/b.app"}};
        // The text of $APPDIR contains its own name, so a value using any of these macros grows
        // with each pass and never settles.
        case 1:
            return {{"$APPDIR", "/u/$APPDIR/b.app/Contents/app"},
                    {"$BINDIR", "/u/$APPDIR/b.app/Contents/MacOS"},
                    {"$ROOTDIR", "/u/$APPDIR/b.app"}};
        case 2:
            return {{"$A", "<$B>"}, {"$B", "[$A]"}, {"$C", "$A$B"}};
        // An empty name and a macro equal to its text change nothing; only $B has an effect.
        case 3:
            return {{"", "x"}, {"$A", "$A"}, {"$B", "$A"}};
        case 4:
            return {{"$X", "$"}, {"$Y", "$X$"}};
        default:
            break;
    }
    CfgFile::Macros macros;
    size_t count = size > 0 ? *data % 4 : 0;
    if (size > 0) {
        ++data;
        --size;
    }
    while (count-- > 0 && size >= 2) {
        // Two length bytes come before each macro: 2 and 5 give a name of 3 bytes and a text of 5
        // % 4 = 1. If too few bytes follow, the lengths are already consumed and the rest becomes
        // the file.
        const size_t nameLength = 1 + data[0] % 8;
        const size_t textLength = data[1] % (nameLength + 1);
        data += 2;
        size -= 2;
        if (size < nameLength + textLength) {
            break;
        }
        const char* bytes = reinterpret_cast<const char*>(data);
        macros[std::string(bytes, nameLength)] = std::string(bytes + nameLength, textLength);
        data += nameLength + textLength;
        size -= nameLength + textLength;
    }
    return macros;
}

// One file per process, rewritten for every input.
class InputFile {
  public:
    InputFile() {
        const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        path = std::string(dir) + "/cfg_fuzz.XXXXXX";
        // mkstemp fills in the X characters in place, so path then holds the real name.
        fd = mkstemp(&path[0]);
        if (fd < 0) {
            fail("mkstemp");
        }
    }
    ~InputFile() {
        close(fd);
        unlink(path.c_str());
    }

    const std::string& write(const uint8_t* data, size_t size) {
        // Truncating first keeps the tail of a longer earlier input out of the file; pwrite at
        // offset 0 does not depend on the descriptor's position.
        if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
            fail("cannot write " + path);
        }
        return path;
    }

  private:
    std::string path;
    int fd;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static InputFile file;
    const CfgFile::Macros macros = pickMacros(data, size);
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string& path = file.write(data, size);

    ModelFile model;
    const size_t badLine = parseModel(text, model);
    CfgFile cfg;
    try {
        cfg = CfgFile::load(path);
    } catch (const TwError<std::runtime_error>& e) {
        const std::string expected = "Error parsing [" + path + "] file at " +
                                     std::to_string(badLine) + ": Missing ']' character";
        // A refusal must match the model's line exactly; 0 means the model accepts the file.
        if (badLine == 0 || e.rawMessage() != expected) {
            fail(std::string("unexpected error: ") + e.rawMessage());
        }
        return 0;
    }
    if (badLine != 0) {
        fail("missing ']' not reported");
    }
    if (toModel(cfg) != model) {
        fail("parsed content differs from the model");
    }

    bool modelExpands = true;
    for (auto& section : model) {
        for (auto& property : section.second) {
            for (std::string& value : property.second) {
                // Expands the model in place. After the first failure the rest stays unexpanded,
                // which is harmless because the content is compared only when every value settled.
                modelExpands = modelExpands && expandModel(value, macros);
            }
        }
    }
    try {
        const CfgFile expanded = cfg.expandMacros(macros);
        if (!modelExpands || toModel(expanded) != model) {
            fail("expanded content differs from the model");
        }
    } catch (const TwError<std::runtime_error>& e) {
        // One value that does not settle must make the whole expansion fail; rfind from position 0
        // tests just the start of the message.
        if (modelExpands ||
            std::string(e.rawMessage()).rfind("Failed to expand macros in \"", 0) != 0) {
            fail(std::string("unexpected expansion error: ") + e.rawMessage());
        }
    }
    return 0;
}
