// The conversion of DllFunction to the address it resolved.
#include "Dll.h"

// Compilers spell a conversion's name differently in __FUNCTION__; this position names itself.
template <>
DllFunction<void*>::operator void*() const {
    if (funcPtr == nullptr) {
        throw makeException(tstrings::any()
                                << funcName << "() function is not available in " << lib.path(),
                            SourceCodePos(__FILE__, "operator void *", __LINE__));
    }
    return funcPtr;
}
