// Reads the entries of a ZIP archive (a JAR) through its central directory, and their content
// through zlib, bounded in time and memory whatever the archive claims.
#ifndef SHARE_NATIVE_CHECKBUNDLE_ZIPARCHIVE_H_
#define SHARE_NATIVE_CHECKBUNDLE_ZIPARCHIVE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "ByteSource.h"

namespace checkbundle {

class ZipArchive {
  public:
    struct Entry {
        std::string name;
        uint16_t flags = 0;
        uint16_t method = 0;  // 0 stored, 8 deflated
        uint64_t compressedSize = 0;
        uint64_t size = 0;
        uint64_t localHeader = 0;
    };

    // Far above what real JARs hold; past them an archive is taken as hostile.
    static constexpr uint64_t kMaxEntrySize = 256u << 20;
    static constexpr uint64_t kMaxTotalSize = 1u << 30;  // extracted from one archive
    static constexpr uint64_t kMaxRatio = 1100;          // deflate gives at most about 1032 to 1

    explicit ZipArchive(const ByteSource& bytes) : bytes(bytes) {}

    // Reads the central directory, or returns false with the reason in `error`. A name that
    // leaves the archive's folder ("..", a leading '/') makes the archive hostile.
    bool open(std::string& error);

    const std::vector<Entry>& entries() const { return list; }

    // The first `limit` bytes of an entry's content (all of it when it is shorter), or false with
    // the reason: a damaged entry, content that differs from its declared size, an entry past the
    // limits. An encrypted entry or an unknown method reads as empty.
    bool extract(const Entry& entry, uint64_t limit, std::string& out, std::string& error);

    static bool looksLikeZip(const std::string& head);

  private:
    const ByteSource& bytes;
    std::vector<Entry> list;
    uint64_t extracted = 0;
};

}  // namespace checkbundle

#endif  // SHARE_NATIVE_CHECKBUNDLE_ZIPARCHIVE_H_
