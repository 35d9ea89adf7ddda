// The JVM to start: its launcher library, its command line and its environment, and the launch.
#ifndef SHARE_NATIVE_APPLAUNCHER_JVMLAUNCHER_H_
#define SHARE_NATIVE_APPLAUNCHER_JVMLAUNCHER_H_

#include <string>
#include <vector>

class CfgFile;

class Jvm {
  public:
    Jvm();
    ~Jvm();

    Jvm(const Jvm&) = delete;
    Jvm& operator=(const Jvm&) = delete;

    // Appends the options, the main class, JAR or module and the application arguments that
    // the (expanded) configuration gives, after the arguments already in `args`.
    Jvm& initFromConfigFile(const CfgFile& cfg);

    // Records a variable that is set just before the runtime starts. Duplicates stay.
    Jvm& addEnvVariable(const std::string& name, const std::string& value);

    // Sets every recorded variable in this process, in order.
    void setEnvVariables();

    // Whether some argument starts with "-splash:".
    bool isWithSplash() const;

    // Packs this Jvm into a launch-data block, loads the runtime's launcher library and calls
    // its JLI_Launch with the block. Throws TwError "Failed to launch JVM" when no block could be
    // made or JLI_Launch returns non-zero, and the library's errors when it cannot be loaded.
    void launch();

    // A new launcher handle holding copies of this Jvm's data; the caller must close it.
    void* exportLauncher() const;

    const std::vector<std::string>& getEnvVarNames() const { return envVarNames; }
    const std::vector<std::string>& getEnvVarValues() const { return envVarValues; }

    // Path of libjli.dylib; assigned by the creator.
    std::string jvmLibPath;
    // The JVM command line; element 0 is the launcher's own path.
    std::vector<std::string> args;

  private:
    std::vector<std::string> envVarNames;
    std::vector<std::string> envVarValues;
};

#endif  // SHARE_NATIVE_APPLAUNCHER_JVMLAUNCHER_H_
