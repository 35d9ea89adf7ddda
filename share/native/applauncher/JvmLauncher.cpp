// The JVM command line built from the configuration, its packing into one launch-data block, and
// the launch through the runtime's JLI_Launch.
#include "JvmLauncher.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "CfgFile.h"
#include "Dll.h"
#include "ErrorHandling.h"
#include "FileUtils.h"
#include "JvmLauncherLib.h"
#include "Logger.h"
#include "SysInfo.h"
#include "tstrings.h"

namespace {

// What a launcher handle points at: copies of a Jvm's data, packed on request.
class JliLaunchData {
  public:
    // exportLauncher fills these four fields by position, and the last three share one type, so a
    // reordering here would still compile but swap their contents.
    std::string jliLibPath;
    std::vector<std::string> args;
    // Names and values are paired by index. The block's envVarCount comes from the names alone, so
    // both vectors must have the same length.
    std::vector<std::string> envVarNames;
    std::vector<std::string> envVarValues;

    // The block's size; with a non-null `record` also writes the block there. One walk serves
    // both, so measuring and filling cannot disagree.
    std::uint64_t initJvmlLauncherData(JvmlLauncherData* record) const {
        char* const base = reinterpret_cast<char*>(record);
        std::uint64_t pos = sizeof(JvmlLauncherData);
        // The header is built on the stack so that the measuring pass, which has no block, can run
        // the same assignments; the filling pass copies it in at the end.
        JvmlLauncherData header = {};

        header.jliLibPath = copyString(base, pos, jliLibPath);

        // The count leaves out the closing null entry that copyStrings adds to the array.
        header.jliArgc = static_cast<int32_t>(args.size());
        header.jliArgv = copyStrings(base, pos, args, true);

        header.envVarCount = static_cast<int32_t>(envVarNames.size());
        header.envVarNames = copyStrings(base, pos, envVarNames, false);
        header.envVarValues = copyStrings(base, pos, envVarValues, false);

        if (base == nullptr) {
            TW_LOG_TRACE("Need " << pos << " bytes for JvmlLauncherData buffer");
        } else {
            std::memcpy(base, &header, sizeof(header));
            TW_LOG_TRACE("Initialized " << pos << " bytes at " << record << " address");
        }
        return pos;
    }

  private:
    // Appends one string with its NUL at `pos` and returns its address inside the block. With a
    // null base nothing is written and null is returned, but `pos` still advances by the same
    // amount, which is what makes the measured size right.
    static char* copyString(char* base, std::uint64_t& pos, const std::string& str) {
        char* dst = nullptr;
        if (base != nullptr) {
            dst = base + pos;
            std::memcpy(dst, str.c_str(), str.size() + 1);
        }
        pos += str.size() + 1;
        return dst;
    }

    // The pointer array, then its strings. The array starts at the next multiple of a pointer's
    // size, counted from the block's start, which malloc aligns: JLI_Launch indexes argv as any
    // array. The padding is zeroed.
    static char** copyStrings(char* base, std::uint64_t& pos, const std::vector<std::string>& strs,
                              bool nullTerminated) {
        // Rounds up to the pointer size. With 8-byte pointers, a 40-byte header and the path
        // "/a/b" (5 bytes with its NUL) leave pos at 45, and (45 + 7) / 8 * 8 = 48, so 3 bytes are
        // padding; a pos of 48 stays 48.
        const std::uint64_t arrayPos = (pos + alignof(char*) - 1) / alignof(char*) * alignof(char*);
        if (base != nullptr) {
            std::memset(base + pos, 0, arrayPos - pos);
        }
        char** const array = base != nullptr ? reinterpret_cast<char**>(base + arrayPos) : nullptr;
        // The whole array is reserved before the first string is copied, so the strings land
        // behind it: two arguments and the closing null at 48 take 24 bytes, and the first string
        // starts at 72.
        pos = arrayPos + sizeof(char*) * (strs.size() + (nullTerminated ? 1 : 0));
        for (size_t i = 0; i != strs.size(); ++i) {
            char* const str = copyString(base, pos, strs[i]);
            if (array != nullptr) {
                array[i] = str;
            }
        }
        if (array != nullptr && nullTerminated) {
            array[strs.size()] = nullptr;
        }
        return array;
    }
};

// The exception for a null handle stays inside the launcher: the table functions call this within
// guarded, which turns it into -1 or a null block.
const JliLaunchData& launchData(JvmlLauncherHandle handle) {
    if (handle == nullptr) {
        throw makeException("Null launcher handle", TW_SOURCE_CODE_POS);
    }
    return *static_cast<const JliLaunchData*>(handle);
}

// The table speaks in 32-bit sizes; a block that does not fit must not be cut to one that does.
int32_t blockSize(const JliLaunchData& data) {
    // A null record makes this the measuring pass; the sum is kept in 64 bits so that the
    // comparison sees the real size before it is narrowed.
    const std::uint64_t size = data.initJvmlLauncherData(nullptr);
    if (size > static_cast<std::uint64_t>(INT32_MAX)) {
        throw makeException(tstrings::any() << "JvmlLauncherData needs " << size
                                            << " bytes, more than " << INT32_MAX,
                            TW_SOURCE_CODE_POS);
    }
    return static_cast<int32_t>(size);
}

// Runs a table function's body; nothing it raises reaches the caller.
template <class Result, class Body>
Result guarded(const SourceCodePos& pos, Result onFailure, Body body) noexcept {
    // The outer try covers the reporting itself: an exception thrown while building or logging the
    // message would otherwise leave a noexcept function and terminate the process.
    try {
        try {
            return body();
        } catch (const std::runtime_error& e) {
            reportError(pos, e);
        } catch (...) {
            reportUnknownError(pos);
        }
    } catch (...) {
    }
    return onFailure;
}

// The cast must name the very type exportLauncher allocates, since the handle is a bare void
// pointer. Deleting null does nothing.
void closeHandle(JvmlLauncherHandle handle) noexcept { delete static_cast<JliLaunchData*>(handle); }

int32_t getJvmlLauncherDataSize(JvmlLauncherHandle handle) noexcept {
    return guarded(TW_SOURCE_CODE_POS, int32_t(-1),
                   [handle] { return blockSize(launchData(handle)); });
}

JvmlLauncherData* initJvmlLauncherData(JvmlLauncherHandle handle, void* buffer,
                                       int32_t bufferSize) noexcept {
    return guarded(TW_SOURCE_CODE_POS, static_cast<JvmlLauncherData*>(nullptr),
                   [=]() -> JvmlLauncherData* {
                       const JliLaunchData& data = launchData(handle);
                       // The size is measured again rather than taken from the caller, and before
                       // anything is written, so a buffer that is too small stays untouched.
                       if (buffer == nullptr || blockSize(data) > bufferSize) {
                           return nullptr;
                       }
                       auto record = static_cast<JvmlLauncherData*>(buffer);
                       data.initJvmlLauncherData(record);
                       return record;
                   });
}

// Filled by position, so the order must follow the members of JvmlLauncherApiTable.
const JvmlLauncherApiTable api = {closeHandle, getJvmlLauncherDataSize, initJvmlLauncherData};

// The block comes from malloc in jvmLauncherCreateJvmlLauncherData, so it has to go back through
// free, not delete.
struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
};

// Null means the property is absent, which differs from present with an empty list. The result
// points into the section's map and is valid only while that entry exists.
const CfgFile::Properties::value_type* findProperty(const CfgFile::Properties& section,
                                                    const CfgFile::PropertyId& name) {
    const auto it = section.find(name);
    return it == section.end() ? nullptr : &*it;
}

}  // namespace

extern "C" const JvmlLauncherApiTable* jvmLauncherGetAPI(void) { return &api; }

Jvm::Jvm() { TW_LOG_TRACE("Jvm(" << this << ")::Jvm()"); }

Jvm::~Jvm() { TW_LOG_TRACE("Jvm(" << this << ")::~Jvm()"); }

// The order of the steps matters: java takes what precedes the main class, module or JAR as its
// own options and hands what follows to the application.
Jvm& Jvm::initFromConfigFile(const CfgFile& cfg) {
    const CfgFile::Properties& appOptions = cfg.getProperties(SectionName::Application);

    if (const auto* modulepath = findProperty(appOptions, PropertyName::modulepath)) {
        // Each value gets its own option pair: {a, b} gives "--module-path" "a" "--module-path"
        // "b", while the class path below becomes the single argument "a:b".
        for (const std::string& value : modulepath->second) {
            args.push_back("--module-path");
            args.push_back(value);
        }
    }

    if (const auto* classpath = findProperty(appOptions, PropertyName::classpath)) {
        args.push_back("-classpath");
        args.push_back(CfgFile::asPathList(*classpath));
    }

    if (const auto* splash = findProperty(appOptions, PropertyName::splash)) {
        const std::string path = CfgFile::asString(*splash);
        if (FileUtils::isFileExists(path)) {
            // This prefix is what isWithSplash searches for, so a missing file also means that no
            // splash is announced on account of this property.
            args.push_back("-splash:" + path);
        } else {
            TW_LOG_WARNING("Splash property ignored. File \"" << path << "\" not found");
        }
    }

    const CfgFile::Properties& javaOptions = cfg.getProperties(SectionName::JavaOptions);
    if (const auto* options = findProperty(javaOptions, PropertyName::javaOptions)) {
        args.insert(args.end(), options->second.begin(), options->second.end());
    }

    // Has to stand before the main class, or the application would receive it as an argument.
    args.push_back("-Dtarnwick.app-path=" + SysInfo::getProcessModulePath());

    if (const auto* mainmodule = findProperty(appOptions, PropertyName::mainmodule)) {
        args.push_back("-m");
        args.push_back(CfgFile::asString(*mainmodule));
    }

    if (const auto* mainclass = findProperty(appOptions, PropertyName::mainclass)) {
        args.push_back(CfgFile::asString(*mainclass));
    }

    if (const auto* mainjar = findProperty(appOptions, PropertyName::mainjar)) {
        args.push_back("-jar");
        args.push_back(CfgFile::asString(*mainjar));
    }

    const CfgFile::Properties& argOptions = cfg.getProperties(SectionName::ArgOptions);
    if (const auto* arguments = findProperty(argOptions, PropertyName::arguments)) {
        args.insert(args.end(), arguments->second.begin(), arguments->second.end());
    }

    return *this;
}

Jvm& Jvm::addEnvVariable(const std::string& name, const std::string& value) {
    envVarNames.push_back(name);
    envVarValues.push_back(value);
    return *this;
}

// launch does not go through here: it packs the same variables into the block, and
// jvmLauncherStartJvm sets them from there.
void Jvm::setEnvVariables() {
    for (size_t i = 0; i != envVarNames.size(); ++i) {
        SysInfo::setEnvVariable(envVarNames.at(i), envVarValues.at(i));
    }
}

bool Jvm::isWithSplash() const {
    for (const std::string& arg : args) {
        if (tstrings::startsWith(arg, "-splash:", tstrings::CASE_SENSITIVE)) {
            return true;
        }
    }
    return false;
}

// The handle holds copies, so it may outlive this Jvm, and later changes to `args` or the
// variables do not reach it.
void* Jvm::exportLauncher() const {
    return new JliLaunchData{jvmLibPath, args, envVarNames, envVarValues};
}

void Jvm::launch() {
    // The new handle passes straight to the callee, which closes it on success and failure alike.
    // The block must live until JLI_Launch returns, because the argument vector points into it.
    const std::unique_ptr<JvmlLauncherData, FreeDeleter> record(
        jvmLauncherCreateJvmlLauncherData(&api, exportLauncher(), nullptr));

    TW_LOG_TRACE("JVM library: \"" << jvmLibPath << "\"");

    // Without a block there is nothing to start with; the table functions reported why.
    if (!record) {
        throw makeException("Failed to launch JVM", TW_SOURCE_CODE_POS);
    }

    const DllFunction<void*> start(Dll(jvmLibPath), "JLI_Launch");
    // A variable of that name would be jumped into.
    if (!Dll::isCode(start)) {
        throw makeException(tstrings::any() << "Failed to find JLI_Launch in \"" << jvmLibPath
                                            << "\": the symbol is not a function",
                            TW_SOURCE_CODE_POS);
    }
    // The recorded variables are set inside this call, after the library has been loaded and just
    // before JLI_Launch runs.
    if (jvmLauncherStartJvm(record.get(), start) != 0) {
        throw makeException("Failed to launch JVM", TW_SOURCE_CODE_POS);
    }
}
