// The bundle's directories, its configuration file and runtime, turned into a Jvm to launch.
#include "AppLauncher.h"

#include <memory>
#include <new>

#include "CfgFile.h"
#include "ErrorHandling.h"
#include "FileUtils.h"
#include "JvmLauncher.h"
#include "Logger.h"
#include "SysInfo.h"
#include "app.h"
#include "tstrings.h"

namespace {

std::string findJvmLib(const CfgFile& cfg, const std::string& defaultRuntimeDir,
                       const std::vector<std::string>& jvmLibCandidates) {
    const CfgFile::Properties& appOptions = cfg.getProperties(SectionName::Application);
    const CfgFile::Properties::const_iterator runtime = appOptions.find(PropertyName::runtime);
    std::string runtimeDir;
    if (runtime != appOptions.end()) {
        runtimeDir = CfgFile::asString(*runtime);
    } else {
        runtimeDir = defaultRuntimeDir;
        TW_LOG_TRACE("Property \""
                     << PropertyName::runtime.str() << "\" not found in \""
                     << SectionName::Application.str() << "\" section of launcher config file."
                     << " Using Java runtime from \"" << runtimeDir << "\" directory");
    }

    for (const std::string& candidate : jvmLibCandidates) {
        // The system's own join: a folder named "rt\\" keeps its backslash.
        const std::string path = FileUtils::posixCombinePath(runtimeDir, candidate);
        // A FIFO or a device would block the loader or feed it whatever it yields.
        if (FileUtils::isRegularFile(path)) {
            return path;
        }
    }

    throw makeException(tstrings::any()
                            << "Failed to find JVM in \"" << runtimeDir << "\" directory.",
                        TW_SOURCE_CODE_POS);
}

// A NUL byte would cut a path short where the system reads it, so that the text before it names
// some other file: "$APPDIR/plugin.so<NUL>" as the runtime would load plugin.so itself.
void checkNoNulInPaths(const CfgFile& cfg) {
    const CfgFile::Properties& appOptions = cfg.getProperties(SectionName::Application);
    for (const CfgFile::PropertyId& name :
         {PropertyName::runtime, PropertyName::splash, PropertyName::classpath,
          PropertyName::modulepath, PropertyName::mainjar}) {
        const CfgFile::Properties::const_iterator property = appOptions.find(name);
        if (property == appOptions.end()) {
            continue;
        }
        for (const std::string& value : property->second) {
            if (value.find('\0') != std::string::npos) {
                throw makeException(tstrings::any() << "Property \"" << name.str()
                                                    << "\" holds a NUL byte in its path",
                                    TW_SOURCE_CODE_POS);
            }
        }
    }
}

// Without a main class, JAR or module the runtime takes the first argument for one, or for one of
// its own options: nothing sound can start. A main class or module that is no name is refused
// too.
void checkSomethingToStart(const CfgFile& cfg, const std::string& cfgFilePath) {
    const CfgFile::Properties& appOptions = cfg.getProperties(SectionName::Application);
    bool found = false;
    for (const CfgFile::PropertyId& name :
         {PropertyName::mainclass, PropertyName::mainjar, PropertyName::mainmodule}) {
        const CfgFile::Properties::const_iterator property = appOptions.find(name);
        if (property == appOptions.end()) {
            continue;
        }
        found = true;
        const std::vector<std::string>& values = property->second;
        if (name != PropertyName::mainjar &&
            (values.empty() || !BundleLayout::isMainName(values.back()))) {
            throw makeException(BundleLayout::noMainNameMessage(cfgFilePath, name.str(),
                                                                CfgFile::asString(*property)),
                                TW_SOURCE_CODE_POS);
        }
    }
    if (found) {
        return;
    }
    throw makeException(tstrings::any() << BundleLayout::nothingToStartMessage(cfgFilePath),
                        TW_SOURCE_CODE_POS);
}

}  // namespace

std::string BundleLayout::configFilePath(const std::string& appDir,
                                         const std::string& executablePath) {
    // The executable's path is the system's own: only '/' separates its folders, and a name such
    // as My\App keeps its backslash.
    const std::string name =
        FileUtils::stripExeSuffix(FileUtils::posixBasename(executablePath)) + ".cfg";
    return FileUtils::posixCombinePath(appDir, name);
}

std::string BundleLayout::nothingToStartMessage(const std::string& cfgFilePath) {
    return (tstrings::any() << "Nothing to start in \"" << cfgFilePath << "\": no "
                            << PropertyName::mainclass.str() << ", " << PropertyName::mainjar.str()
                            << " or " << PropertyName::mainmodule.str() << " in ["
                            << SectionName::Application.str() << "]")
        .str();
}

std::string BundleLayout::noMainNameMessage(const std::string& cfgFilePath,
                                            const std::string& property, const std::string& value) {
    return (tstrings::any() << "Nothing to start in \"" << cfgFilePath << "\": " << property
                            << " \"" << value << "\" names no "
                            << (property == PropertyName::mainmodule.str() ? "module" : "class")
                            << "; a name must not be empty nor start with '-' or a blank")
        .str();
}

AppLauncher::AppLauncher() : executablePath(SysInfo::getProcessModulePath()) {
    commandArgs = SysInfo::getCommandArgs(SysInfo::WithoutProgramName);
}

bool AppLauncher::libEnvVariableContainsAppDir() const {
    const std::string value = SysInfo::getEnvVariable(std::nothrow, libEnvVariableName, "");
    std::vector<std::string> pieces;
    tstrings::split(pieces, value, std::string(1, FileUtils::pathSeparator), tstrings::SPLIT_ALL);
    for (const std::string& piece : pieces) {
        if (piece == appDir) {
            return true;
        }
    }
    return false;
}

Jvm* AppLauncher::createJvmLauncher() const {
    const std::string cfgFilePath = BundleLayout::configFilePath(appDir, executablePath);

    TW_LOG_TRACE("Launcher config file path: \"" << cfgFilePath << "\"");

    CfgFile::Macros macros;
    macros["$APPDIR"] = appDir;
    macros["$BINDIR"] = FileUtils::posixDirname(executablePath);
    macros["$ROOTDIR"] = rootDir;
    // Only a trace tells what the parser skipped; without one the lines are not even looked at.
    CfgFile::SkippedLineTracer tracer(cfgFilePath);
    CfgFile cfgFile =
        CfgFile::load(cfgFilePath, app::isWithLogging() ? &tracer : nullptr).expandMacros(macros);
    checkNoNulInPaths(cfgFile);
    checkSomethingToStart(cfgFile, cfgFilePath);

    if (!commandArgs.empty()) {
        cfgFile.setPropertyValue(SectionName::ArgOptions, PropertyName::arguments, commandArgs);
    }

    std::unique_ptr<Jvm> jvm(new Jvm());

    if (!libEnvVariableContainsAppDir()) {
        const std::string current = SysInfo::getEnvVariable(std::nothrow, libEnvVariableName, "");
        // An empty entry in a library search path means the current directory, so an unset
        // variable must not become ":<appDir>".
        jvm->addEnvVariable(libEnvVariableName,
                            current.empty() ? appDir : current + FileUtils::pathSeparator + appDir);
    }

    jvm->jvmLibPath = findJvmLib(cfgFile, defaultRuntimeDir, jvmLibCandidates);
    jvm->args.push_back(executablePath);
    jvm->initFromConfigFile(cfgFile);

    return jvm.release();
}

void AppLauncher::launch() const {
    const std::unique_ptr<Jvm> jvm(createJvmLauncher());
    jvm->launch();
}
