// _NSGetExecutablePath for Linux: the name given to execve, as macOS reports it.
#include <mach-o/dyld.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool currentDirectory(std::string& out) {
    std::vector<char> buf(256);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) {
            return false;
        }
        buf.resize(buf.size() * 2);
    }
    out = buf.data();
    return true;
}

// The kernel's copy of the execve path name; a relative one is joined to the working directory,
// without the "./" that a shell puts in front of a program in the current directory.
bool pathFromExecFn(std::string& out) {
    const char* execFn = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (execFn == nullptr || *execFn == '\0') {
        return false;
    }
    if (*execFn == '/') {
        out = execFn;
        return true;
    }
    while (execFn[0] == '.' && execFn[1] == '/') {
        execFn += 2;
        while (*execFn == '/') {
            ++execFn;
        }
    }
    std::string cwd;
    if (!currentDirectory(cwd)) {
        return false;
    }
    if (cwd.empty() || cwd.back() != '/') {
        cwd += '/';
    }
    out = cwd + execFn;
    return true;
}

bool pathFromProcSelfExe(std::string& out) {
    std::vector<char> buf(256);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) {
            return false;
        }
        if (static_cast<size_t>(n) < buf.size()) {
            out.assign(buf.data(), static_cast<size_t>(n));
            return true;
        }
        buf.resize(buf.size() * 2);
    }
}

}  // namespace

extern "C" int _NSGetExecutablePath(char* buf, uint32_t* bufsize) {
    if (bufsize == nullptr) {
        return 1;
    }
    // Worked out once: like macOS, every call reports the same path, whatever the working
    // directory has become since the start.
    static std::string path;
    if (path.empty()) {
        try {
            std::string found;
            if (!pathFromExecFn(found) && !pathFromProcSelfExe(found)) {
                return 1;
            }
            path.swap(found);
        } catch (...) {
            return 1;
        }
    }
    if (path.size() + 1 > UINT32_MAX) {
        return 1;
    }
    const auto needed = static_cast<uint32_t>(path.size() + 1);
    if (buf == nullptr || *bufsize < needed) {
        *bufsize = needed;
        return -1;
    }
    std::memcpy(buf, path.c_str(), needed);
    return 0;
}
