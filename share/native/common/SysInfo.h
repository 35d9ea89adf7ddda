// Queries of the running process: its executable path, its arguments and its environment.
// The executable path and the arguments are in macosx/native/common/MacSysInfo.cpp, the
// environment in unix/native/common/UnixSysInfo.cpp.
#ifndef SHARE_NATIVE_COMMON_SYSINFO_H_
#define SHARE_NATIVE_COMMON_SYSINFO_H_

#include <new>
#include <string>
#include <vector>

namespace SysInfo {

// Copies of main's arguments, stored by the first entry of main before anything else runs.
extern int argc;
extern char** argv;

enum CommandArgProgramNameMode {
    WithProgramName = 0,
    WithoutProgramName = 1,
};

// Absolute path of the running executable with every symbolic link, "." and ".." resolved; a hard
// link or copy is taken where it stands. Worked out on the first call; later calls return it.
std::string getProcessModulePath();

// `path` (NUL-terminated) with every link, "." and ".." resolved, relative to the working
// directory when relative. Throws TwError "realpath(<path>) failed. Error: <text>" when some part
// is missing or cannot be searched.
std::string getRealPath(const std::vector<char>& path);

// Arguments without those starting with "-psn_": {exe, -psn_0_1, a} gives {a} without the name.
std::vector<std::string> getCommandArgs(CommandArgProgramNameMode mode = WithoutProgramName);

// Throws TwError "getenv(<name>) failed. Variable not set" for an unset variable.
std::string getEnvVariable(const std::string& name);
std::string getEnvVariable(const std::nothrow_t&, const std::string& name,
                           const std::string& fallback);
bool isEnvVariableSet(const std::string& name);
void setEnvVariable(const std::string& name, const std::string& value);

}  // namespace SysInfo

#endif  // SHARE_NATIVE_COMMON_SYSINFO_H_
