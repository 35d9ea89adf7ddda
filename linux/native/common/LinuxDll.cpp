// Whether an address is code, told by the type of the loader's symbol that holds it.
#include "Dll.h"

#include <dlfcn.h>
#include <link.h>

bool Dll::isCode(const void* address) {
    Dl_info info;
    void* entry = nullptr;
    if (::dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr) {
        return false;
    }
    // The type bits are the same in 32- and 64-bit symbols.
    return ELF64_ST_TYPE(static_cast<const ElfW(Sym)*>(entry)->st_info) == STT_FUNC;
}
