// Dynamically loaded libraries and functions resolved from them, each holding its own reference.
// The loader calls are in unix/native/common/UnixDll.cpp, the conversion of DllFunction in
// share/native/common/Dll.cpp, isCode in linux/native/common/LinuxDll.cpp and
// macosx/native/common/MacDll.cpp.
#ifndef SHARE_NATIVE_COMMON_DLL_H_
#define SHARE_NATIVE_COMMON_DLL_H_

#include <string>
#include <utility>

#include "ErrorHandling.h"
#include "tstrings.h"

// One loader reference to a library, from construction to destruction.
class Dll {
  public:
    // Throws TwError "dlopen(<path>) failed. Error: <loader text>".
    explicit Dll(const tstrings::any& libPath);
    // Loads the library again, so that each copy releases only its own reference.
    Dll(const Dll& other);
    // Takes over the other's reference, which it gives up: no second load and release.
    Dll(Dll&& other) noexcept : libPath(std::move(other.libPath)), handle(other.handle) {
        other.handle = nullptr;
    }
    Dll& operator=(const Dll&) = delete;
    ~Dll();

    // The symbol's address; null when it is missing and `throwIfNotFound` is false, else throws
    // TwError "dlsym(<libPath>, <name>) failed. Error: <loader text>".
    void* getFunction(const std::string& name, bool throwIfNotFound) const;

    // Like getFunction(name, true), converted to T.
    template <class T>
    void getFunction(const tstrings::any& name, T& out) const {
        out = reinterpret_cast<T>(getFunction(name.str(), true));
    }

    // The path as it was passed to the constructor.
    const std::string& path() const { return libPath; }

    static void freeLibrary(void* handle);

    // Whether `address` lies in code: a library may export data under a function's name, and
    // calling that would crash the process. False when the system cannot tell.
    static bool isCode(const void* address);

  private:
    std::string libPath;
    void* handle;
};

// A function of a library together with a reference to the library of its own, so that it stays
// callable after the Dll it came from is gone:
//   DllFunction<void*> start(Dll("lib/libjli.dylib"), "JLI_Launch");
template <class T>
class DllFunction {
  public:
    DllFunction(const Dll& library, const tstrings::any& name)
        : lib(library), funcPtr(nullptr), funcName(name.str()) {
        lib.getFunction<T>(name, funcPtr);
    }
    // A library loaded for the function alone lends it its reference.
    DllFunction(Dll&& library, const tstrings::any& name)
        : lib(std::move(library)), funcPtr(nullptr), funcName(name.str()) {
        lib.getFunction<T>(name, funcPtr);
    }

    // Throws TwError "<name>() function is not available in <libPath>" for a null address.
    // Defined for void* only, the type the launcher resolves, in Dll.cpp.
    operator T() const;

  private:
    const Dll lib;
    T funcPtr;
    std::string funcName;
};

template <>
DllFunction<void*>::operator void*() const;

#endif  // SHARE_NATIVE_COMMON_DLL_H_
