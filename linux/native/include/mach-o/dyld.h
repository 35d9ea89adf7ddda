// The one function of the macOS dynamic loader interface that the launcher uses, for Linux.
#ifndef LINUX_NATIVE_INCLUDE_MACH_O_DYLD_H_
#define LINUX_NATIVE_INCLUDE_MACH_O_DYLD_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Copies the path the program was started with (the name given to execve, a relative one joined
// to the current working directory) and its terminating NUL into `buf` and returns 0. When
// `*bufsize` is too small, stores the size needed (NUL included) in `*bufsize` and returns -1;
// `buf` may then be null. Returns 1 when no path can be found. Symbolic links are not resolved: a
// program started as "./link" gives "<cwd>/link".
int _NSGetExecutablePath(char* buf, uint32_t* bufsize);

#ifdef __cplusplus
}
#endif

#endif  // LINUX_NATIVE_INCLUDE_MACH_O_DYLD_H_
