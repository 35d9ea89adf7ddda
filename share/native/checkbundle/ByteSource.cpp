// Random access to the bytes of a file or of a buffer, checked against the size.
#include "ByteSource.h"

namespace checkbundle {

bool MemoryBytes::read(uint64_t offset, size_t length, std::string& out) const {
    if (!inside(offset, length)) {
        return false;
    }
    out.assign(bytes.data() + offset, length);
    return true;
}

FileBytes::FileBytes(const std::string& path) : stream(path, std::ios::binary) {
    if (!stream) {
        return;
    }
    stream.seekg(0, std::ios::end);
    const std::streamoff end = stream.tellg();
    // tellg() gives -1 on failure; the file then counts as not open, with size 0.
    if (end < 0) {
        return;
    }
    length = static_cast<uint64_t>(end);
    opened = true;
}

bool FileBytes::read(uint64_t offset, size_t count, std::string& out) const {
    if (!opened || !inside(offset, count)) {
        return false;
    }
    // A read that came up short leaves failbit set, and seekg() and read() would then do nothing.
    stream.clear();
    stream.seekg(static_cast<std::streamoff>(offset));
    out.resize(count);
    stream.read(&out[0], static_cast<std::streamsize>(count));
    // Fewer bytes arrive if the file shrank after opening; `out` still has `count` bytes then.
    return static_cast<size_t>(stream.gcount()) == count;
}

}  // namespace checkbundle
