// Path operations on byte strings; only isFileExists, isRegularFile and toAbsolutePath touch the
// file system.
// Those three are in unix/native/common/UnixFileUtils.cpp, the others in
// share/native/common/FileUtils.cpp.
#ifndef SHARE_NATIVE_COMMON_FILEUTILS_H_
#define SHARE_NATIVE_COMMON_FILEUTILS_H_

#include <string>

namespace FileUtils {

// Separates the entries of a path list such as a class path or DYLD_LIBRARY_PATH.
constexpr char pathSeparator = ':';

// '/' and '\\' both separate directories wherever a path is read.
bool isDirSeparator(char ch);

// dirname("x/y/z") == "x/y", dirname("x//y") == "x", dirname("/x") == "", dirname("x/y/.") == "x".
std::string dirname(const std::string& path);

// basename("x/y/z") == "z", basename("x/y/") == "".
std::string basename(const std::string& path);

// suffix("dir/name.tar.gz") == ".gz", suffix("dir.d/name") == "", suffix("..") == "".
std::string suffix(const std::string& path);

// combinePath("x//", "/y") == "x/y", combinePath("", "/y") == "/y", combinePath("x/", "") == "x/".
std::string combinePath(const std::string& parent, const std::string& child);

// removeTrailingSlash("x//") == "x", removeTrailingSlash("/") == "".
std::string removeTrailingSlash(const std::string& path);

// normalizePath("x\\y") == "x/y".
std::string normalizePath(std::string path);

// replaceSuffix("dir/name.ext", ".cfg") == "dir/name.cfg".
std::string replaceSuffix(const std::string& path, const std::string& newSuffix);

// Whether anything exists at `path`, following symbolic links. Never throws.
bool isFileExists(const std::string& path);

// Whether `path` names a regular file, following symbolic links; false for a directory, a FIFO
// or a device. Never throws.
bool isRegularFile(const std::string& path);

// Relative paths are joined to the current directory; "" gives the current directory itself.
// Throws TwError when the current directory cannot be read.
std::string toAbsolutePath(const std::string& path);

// The system's own paths, where only '/' separates folders and a backslash is part of a name:
// posixDirname("/a/My\\App.app/Contents") == "/a/My\\App.app", posixDirname("/x") == "/",
// posixDirname("x") == "", posixDirname("/") == "/".
std::string posixDirname(const std::string& path);

// posixBasename("/a/My\\App") == "My\\App", posixBasename("/a/b/") == "".
std::string posixBasename(const std::string& path);

// `parent`, '/' unless it ends with one, and `child`; `child` alone when `parent` is empty:
// posixCombinePath("rt\\", "lib") == "rt\\/lib", posixCombinePath("/", "lib") == "/lib".
std::string posixCombinePath(const std::string& parent, const std::string& child);

// Executables carry no suffix here, so this returns `path` unchanged.
std::string stripExeSuffix(const std::string& path);

}  // namespace FileUtils

#endif  // SHARE_NATIVE_COMMON_FILEUTILS_H_
