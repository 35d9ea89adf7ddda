// Random access to the bytes of a file, or of an archive entry held in memory, for the readers of
// untrusted files: every read is checked against the size, nothing is read that is not asked for.
#ifndef SHARE_NATIVE_CHECKBUNDLE_BYTESOURCE_H_
#define SHARE_NATIVE_CHECKBUNDLE_BYTESOURCE_H_

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace checkbundle {

class ByteSource {
  public:
    virtual ~ByteSource() = default;

    virtual uint64_t size() const = 0;

    // Replaces `out` with the `length` bytes at `offset`; false when they are not all inside the
    // source or cannot be read.
    virtual bool read(uint64_t offset, size_t length, std::string& out) const = 0;

  protected:
    bool inside(uint64_t offset, uint64_t length) const {
        return offset <= size() && length <= size() - offset;
    }
};

// Bytes the caller keeps alive.
class MemoryBytes : public ByteSource {
  public:
    explicit MemoryBytes(std::string_view bytes) : bytes(bytes) {}

    uint64_t size() const override { return bytes.size(); }
    bool read(uint64_t offset, size_t length, std::string& out) const override;

  private:
    std::string_view bytes;
};

// A file, open for as long as the object lives. Its size is taken once, when it is opened.
class FileBytes : public ByteSource {
  public:
    explicit FileBytes(const std::string& path);

    bool isOpen() const { return opened; }
    uint64_t size() const override { return length; }
    bool read(uint64_t offset, size_t length, std::string& out) const override;

  private:
    mutable std::ifstream stream;
    uint64_t length = 0;
    bool opened = false;
};

}  // namespace checkbundle

#endif  // SHARE_NATIVE_CHECKBUNDLE_BYTESOURCE_H_
