// Loading, resolving and releasing libraries through the POSIX dynamic loader.
#include "Dll.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace {

std::string loaderError() {
    const char* text = ::dlerror();
    return text == nullptr ? std::string() : std::string(text);
}

void* loadLibrary(const std::string& path) {
    // The loader opens a FIFO and waits for a writer; a device it reads for ever. A name without
    // '/' is the loader's to search for.
    struct stat info;
    if (path.find('/') != std::string::npos && ::stat(path.c_str(), &info) == 0 &&
        !S_ISREG(info.st_mode)) {
        throw makeException(tstrings::any()
                                << "dlopen(" << path << ") failed. Error: Not a regular file",
                            TW_SOURCE_CODE_POS);
    }
    ::dlerror();
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY);
    if (handle == nullptr) {
        throw makeException(tstrings::any()
                                << "dlopen(" << path << ") failed. Error: " << loaderError(),
                            TW_SOURCE_CODE_POS);
    }
    return handle;
}

}  // namespace

Dll::Dll(const tstrings::any& libPath)
    : libPath(libPath.str()), handle(loadLibrary(this->libPath)) {}

Dll::Dll(const Dll& other) : libPath(other.libPath), handle(loadLibrary(libPath)) {}

Dll::~Dll() {
    void* old = handle;
    handle = nullptr;
    freeLibrary(old);
}

void* Dll::getFunction(const std::string& name, bool throwIfNotFound) const {
    // A found symbol may have a null address; only dlerror tells the two apart.
    ::dlerror();
    void* address = ::dlsym(handle, name.c_str());
    if (address == nullptr) {
        const std::string error = loaderError();
        if (throwIfNotFound && !error.empty()) {
            throw makeException(tstrings::any() << "dlsym(" << libPath << ", " << name
                                                << ") failed. Error: " << error,
                                TW_SOURCE_CODE_POS);
        }
    }
    return address;
}

void Dll::freeLibrary(void* handle) {
    if (handle != nullptr) {
        ::dlclose(handle);
    }
}
