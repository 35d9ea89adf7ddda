// Reading a small file of the bundle whole, or its first bytes, without ever waiting on a FIFO or
// a device that stands where a file should be.
#ifndef SHARE_NATIVE_CHECKBUNDLE_REGULARFILE_H_
#define SHARE_NATIVE_CHECKBUNDLE_REGULARFILE_H_

#include <cstddef>
#include <string>

namespace checkbundle {

// Reads the regular file `path` into `text`, all of it or, with `headOnly`, its first `limit`
// bytes, without ever waiting: a FIFO or a device is not opened for a read that could block.
// Returns "" or why nothing was read; ENOENT is left in errno for a file that is not there.
std::string readRegularFile(const std::string& path, size_t limit, bool headOnly,
                            std::string& text);

}  // namespace checkbundle

#endif  // SHARE_NATIVE_CHECKBUNDLE_REGULARFILE_H_
