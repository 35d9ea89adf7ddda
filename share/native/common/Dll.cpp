// The untyped-pointer instance of DllFunction, the one the launcher uses.
#include "Dll.h"

template <>
DllFunction<void*>::operator void*() const {
    if (funcPtr == nullptr) {
        throw makeException(tstrings::any()
                                << funcName << "() function is not available in " << lib.path(),
                            SourceCodePos(__FILE__, "operator void *", __LINE__));
    }
    return funcPtr;
}
