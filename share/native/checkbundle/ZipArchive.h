// Reads the entries of a ZIP archive (a JAR) through its central directory, and their content
// through zlib, bounded in time and memory whatever the archive claims.
#ifndef SHARE_NATIVE_CHECKBUNDLE_ZIPARCHIVE_H_
#define SHARE_NATIVE_CHECKBUNDLE_ZIPARCHIVE_H_

#include <cstdint>
#include <memory>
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

    // Reads the central directory, or returns false with the reason in `error`. Bytes before the
    // archive (a launch script) are allowed for, whether its offsets count them or not, as
    // java.util.zip allows for them. A name that leaves the archive's folder ("..", a leading '/')
    // or entries whose data overlap make the archive hostile.
    bool open(std::string& error);

    const std::vector<Entry>& entries() const { return list; }

    // The first `limit` bytes of an entry's content (all of it when it is shorter), or false with
    // the reason: a damaged entry, content that differs from its declared size, an entry past the
    // limits. An encrypted entry or an unknown method reads as empty.
    bool extract(const Entry& entry, uint64_t limit, std::string& out, std::string& error);

    // An entry's content to read as a file is read, inflated as it is asked for and not kept,
    // so that a 255 MiB entry costs no more memory than its largest read; a read before the last
    // one inflates again from the start. Every byte inflated counts against the archive's
    // limit. Valid while the archive lives.
    class EntryBytes : public ByteSource {
      public:
        EntryBytes(ZipArchive& zip, const Entry& entry);
        ~EntryBytes() override;
        EntryBytes(const EntryBytes&) = delete;
        EntryBytes& operator=(const EntryBytes&) = delete;

        uint64_t size() const override { return entry.size; }
        bool read(uint64_t offset, size_t length, std::string& out) const override;

        // Inflates the rest, and returns false with the reason when the entry does not hold
        // exactly its declared size or a read failed on the archive's limits or its damage.
        bool finish(std::string& error) const;

      private:
        struct Stream;
        bool start() const;
        bool restart() const;
        bool spend(uint64_t count) const;
        bool inflateInto(char* out, size_t count) const;

        ZipArchive& zip;
        const Entry& entry;
        mutable std::unique_ptr<Stream> stream;
        mutable bool started = false;
        mutable uint64_t data = 0;  // where the entry's data starts in the archive
        mutable std::string problem;
    };

    static bool looksLikeZip(const std::string& head);
    // Whether the bytes end in an end of central directory record, as a JAR with something
    // before it does.
    static bool endsLikeZip(const ByteSource& bytes);

  private:
    bool noOverlap(uint64_t directoryOffset, std::string& error) const;
    bool dataOffset(const Entry& entry, uint64_t& data, std::string& error) const;

    const ByteSource& bytes;
    std::vector<Entry> list;
    uint64_t extracted = 0;
};

}  // namespace checkbundle

#endif  // SHARE_NATIVE_CHECKBUNDLE_ZIPARCHIVE_H_
