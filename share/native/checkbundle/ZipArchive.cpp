// Reads a ZIP archive's central directory by hand and inflates with zlib.
#include "ZipArchive.h"

#include <zlib.h>

#include <algorithm>

namespace checkbundle {

namespace {

// Lists the entries of a ZIP archive and gives out their contents, whole or piece by piece,
// without unpacking to disk. open finds the end record, works out where the central directory
// really lies, and checks each entry before adding it to the list. extract then inflates one entry
// into a string, while EntryBytes serves reads at any offset by keeping a zlib stream between
// calls. Both locate the data through dataOffset and charge what they produce to the same running
// total, extracted, so the limit holds for the archive and not for each entry alone.
constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint32_t kDirectoryEntry = 0x02014b50;
constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kZip64End = 0x06064b50;
constexpr uint32_t kZip64Locator = 0x07064b50;
constexpr uint16_t kZip64Extra = 0x0001;
constexpr uint32_t kZip64Marker = 0xffffffff;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kLocatorSize = 20;
constexpr size_t kEndSize = 22;
constexpr size_t kEntrySize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kMaxComment = 0xffff;
constexpr size_t kChunk = 64 << 10;
// Real central directories of 65535 entries take a few MiB.
constexpr uint32_t kMaxDirectory = 64u << 20;

// Does no bounds check: the caller must know that both bytes exist. The casts matter where char is
// signed, as a byte of 0x80 or more would otherwise extend its sign over the result.
uint16_t le16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                                 static_cast<unsigned char>(b[at + 1]) << 8);
}

uint32_t le32(const std::string& b, size_t at) {
    return static_cast<uint32_t>(le16(b, at)) | static_cast<uint32_t>(le16(b, at + 2)) << 16;
}

uint64_t le64(const std::string& b, size_t at) {
    return static_cast<uint64_t>(le32(b, at)) | static_cast<uint64_t>(le32(b, at + 4)) << 32;
}

// Replaces the 32-bit sizes and offset that a ZIP64 entry marks with 0xffffffff by the 64-bit ones
// of its extra field, in the order the format gives them. False when the field falls short.
bool applyZip64Extra(const std::string& extra, uint64_t* fields[3]) {
    // Each field is a two-byte id, a two-byte length and that many bytes. The position never
    // passes extra.size(), so the subtractions do not wrap.
    size_t at = 0;
    while (extra.size() - at >= 4) {
        const uint16_t id = le16(extra, at);
        const size_t length = le16(extra, at + 2);
        if (extra.size() - at - 4 < length) {
            return false;
        }
        if (id == kZip64Extra) {
            size_t next = at + 4;
            for (int i = 0; i < 3; ++i) {
                // Only marked values are present, packed together. If just the header offset is
                // marked, it is the first eight bytes of the field, not the third group.
                if (*fields[i] == kZip64Marker) {
                    if (next + 8 > at + 4 + length) {
                        return false;
                    }
                    *fields[i] = le64(extra, next);
                    next += 8;
                }
            }
            return true;
        }
        at += 4 + length;
    }
    // Without a ZIP64 field the entry is good only if no value needed one.
    return std::none_of(fields, fields + 3, [](uint64_t* f) { return *f == kZip64Marker; });
}

// An entry's name as a message quotes it, cut when long.
std::string quotedName(const std::string& name) {
    return "\"" + (name.size() > 120 ? name.substr(0, 120) + "..." : name) + "\"";
}

// A name that would leave the folder an archive is unpacked into.
bool leaves(const std::string& name) {
    // An absolute path ignores the folder it is unpacked into.
    if (!name.empty() && name[0] == '/') {
        return true;
    }
    size_t start = 0;
    // Compares whole parts between slashes, so "a/../b" is caught and "a..b" is not. The last part
    // sets start to size + 1, which ends the loop.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        if (name.compare(start, end - start, "..") == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// A zlib inflate stream for raw deflate data, ended however the reading ends.
class Inflater {
  public:
    // Negative window bits tell zlib to expect bare deflate data, which is what a ZIP entry holds,
    // with no zlib header or checksum. The zeroed stream selects zlib's default allocator.
    Inflater() { ok = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
    ~Inflater() {
        if (ok) {
            inflateEnd(&stream);
        }
    }
    // A copy would share zlib's internal state and end it twice.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    z_stream stream = {};
    bool ok = false;
};

// Where the end of central directory record starts, searched from the tail as java.util.zip
// searches it: the last 22 bytes, unless a comment of up to 64 KiB follows. False when there is
// none; `tail` then holds what was read.
bool findEnd(const ByteSource& bytes, std::string& tail, uint64_t& tailStart, size_t& end) {
    const uint64_t size = bytes.size();
    if (size < kEndSize) {
        return false;
    }
    // The record's 22 bytes plus the longest comment a 16-bit length can give: nothing earlier
    // needs to be read.
    const uint64_t tailSize = std::min<uint64_t>(size, kEndSize + kMaxComment);
    tailStart = size - tailSize;
    if (!bytes.read(tailStart, tailSize, tail)) {
        return false;
    }
    // Starts one past the last possible place because the condition lowers at before the body
    // runs, so places size - 22 down to 0 are all tried.
    for (size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
        // The signature may also occur inside a comment by chance, so the comment length must
        // reach the end of the file exactly.
        if (le32(tail, at) == kEndOfDirectory &&
            at + kEndSize + le16(tail, at + 20) == tail.size()) {
            end = at;
            return true;
        }
    }
    return false;
}

}  // namespace

bool ZipArchive::looksLikeZip(const std::string& head) {
    // An archive with no entries begins directly with its end record, hence the second signature.
    return head.size() >= 4 && (le32(head, 0) == kLocalHeader || le32(head, 0) == kEndOfDirectory);
}

bool ZipArchive::endsLikeZip(const ByteSource& bytes) {
    std::string tail;
    uint64_t tailStart = 0;
    size_t end = 0;
    return findEnd(bytes, tail, tailStart, end);
}

bool ZipArchive::open(std::string& error) {
    // Starts afresh on each call. After a failure the list may hold the entries read before it, so
    // the result must be checked first.
    list.clear();
    const uint64_t size = bytes.size();
    if (size < kEndSize) {
        error = "too short for a ZIP archive";
        return false;
    }
    std::string tail;
    uint64_t tailStart = 0;
    size_t end = 0;
    if (!findEnd(bytes, tail, tailStart, end)) {
        error = tail.empty() ? "cannot be read" : "no end of central directory record";
        return false;
    }
    uint64_t count = le16(tail, end + 10);
    uint64_t directorySize = le32(tail, end + 12);
    uint64_t directoryOffset = le32(tail, end + 16);
    uint64_t endOffset = tailStart + end;
    // One value at its maximum is enough to send the reader to the ZIP64 record, and all three are
    // then taken from there.
    if (count == 0xffff || directorySize == kZip64Marker || directoryOffset == kZip64Marker) {
        // ZIP64, as for 65535 entries or more: a locator just before the end record points to a
        // larger one.
        std::string locator;
        std::string record;
        if (endOffset < kLocatorSize ||
            !bytes.read(endOffset - kLocatorSize, kLocatorSize, locator) ||
            le32(locator, 0) != kZip64Locator) {
            error = "a ZIP64 end record without its locator";
            return false;
        }
        // Its offset leaves out bytes before the archive unless they were allowed for; the
        // record then lies, as writers put it, just before the locator.
        uint64_t recordOffset = le64(locator, 8);
        // Tests whether a whole record lies at this place before the locator, and leaves its bytes
        // in record. endOffset is at least kLocatorSize by now, so the subtractions cannot wrap.
        const auto recordAt = [&](uint64_t at) {
            return at <= endOffset - kLocatorSize &&
                   endOffset - kLocatorSize - at >= kZip64EndSize &&
                   bytes.read(at, kZip64EndSize, record) && le32(record, 0) == kZip64End;
        };
        if (!recordAt(recordOffset)) {
            // With the end record at 1000 the locator starts at 980 and the record is tried at
            // 924. When fewer than 56 bytes come before the locator, the minimum gives offset 0,
            // which recordAt refuses.
            recordOffset = endOffset - kLocatorSize -
                           std::min(endOffset - kLocatorSize, uint64_t(kZip64EndSize));
            if (!recordAt(recordOffset)) {
                error = "a damaged ZIP64 end record";
                return false;
            }
        }
        count = le64(record, 32);
        directorySize = le64(record, 40);
        directoryOffset = le64(record, 48);
        // The directory ends at the ZIP64 record when there is one, so the place of the directory
        // is reckoned from here.
        endOffset = recordOffset;
    }
    // The directory ends where the end record starts, as java.util.zip takes it; what lies
    // before the offset it gives there (a launch script, a self-extracting stub) is not the
    // archive's, and the offsets of its entries leave it out unless the writer allowed for it.
    if (directorySize > endOffset || directoryOffset > endOffset - directorySize) {
        error = "a central directory outside the archive";
        return false;
    }
    // With a 500-byte script in front, an end record at 1700, a directory of 200 bytes and a
    // written offset of 1000, base is 500 and the directory starts at 1500.
    const uint64_t base = endOffset - directorySize - directoryOffset;
    directoryOffset += base;
    // Checked before the read, since the size comes from the file and decides how much memory is
    // taken.
    if (directorySize > kMaxDirectory) {
        error = "a central directory of " + std::to_string(directorySize) + " bytes";
        return false;
    }
    // Each entry takes at least 46 bytes, so a directory of 200 can hold four at most. Dividing
    // avoids the overflow that multiplying count could cause.
    if (count > directorySize / kEntrySize) {
        error = std::to_string(count) + " entries claimed by a central directory of " +
                std::to_string(directorySize) + " bytes";
        return false;
    }
    std::string directory;
    if (!bytes.read(directoryOffset, directorySize, directory)) {
        error = "cannot be read";
        return false;
    }
    size_t at = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (directory.size() - at < kEntrySize || le32(directory, at) != kDirectoryEntry) {
            error = "a damaged central directory at entry " + std::to_string(i + 1);
            return false;
        }
        Entry entry;
        entry.flags = le16(directory, at + 8);
        entry.method = le16(directory, at + 10);
        entry.compressedSize = le32(directory, at + 20);
        entry.size = le32(directory, at + 24);
        const size_t nameLength = le16(directory, at + 28);
        // The name, the extra field and the comment follow the fixed part. Their sum is checked
        // against what is left before any of them is cut out.
        const size_t rest = nameLength + le16(directory, at + 30) + le16(directory, at + 32);
        entry.localHeader = le32(directory, at + 42);
        if (directory.size() - at - kEntrySize < rest) {
            error = "a damaged central directory at entry " + std::to_string(i + 1);
            return false;
        }
        entry.name = directory.substr(at + kEntrySize, nameLength);
        // The order is the one in which a ZIP64 field stores its values: full size, compressed
        // size, header offset.
        uint64_t* wide[3] = {&entry.size, &entry.compressedSize, &entry.localHeader};
        if (!applyZip64Extra(
                directory.substr(at + kEntrySize + nameLength, le16(directory, at + 30)), wide)) {
            error = "a damaged ZIP64 extra field at entry " + std::to_string(i + 1);
            return false;
        }
        if (leaves(entry.name)) {
            error =
                "an entry named " + quotedName(entry.name) + ", which leaves the archive's folder";
            return false;
        }
        // Has to follow the ZIP64 step, which may replace both sizes. The division keeps the
        // comparison from overflowing.
        if (entry.method == 8 && entry.size / kMaxRatio > entry.compressedSize) {
            error = "an entry " + quotedName(entry.name) + " that claims to inflate " +
                    std::to_string(entry.size) + " bytes from " +
                    std::to_string(entry.compressedSize) + ", more than deflate can";
            return false;
        }
        // Past the archive's end it is no local header; extract says so.
        entry.localHeader = entry.localHeader > size - base ? size : entry.localHeader + base;
        list.push_back(std::move(entry));
        at += kEntrySize + rest;
    }
    // Needs the complete list, because the neighbour of an entry in the file need not be its
    // neighbour in the directory.
    return noOverlap(directoryOffset, error);
}

bool ZipArchive::noOverlap(uint64_t directoryOffset, std::string& error) const {
    // Entries that share their data would be inflated again and again (40 names for one deflated
    // 256 MiB file): each entry's header and data must end before the next one starts, the last
    // one before the central directory. One whose header lies past that has no local header,
    // which extract says.
    std::vector<const Entry*> order;
    for (const Entry& entry : list) {
        if (entry.localHeader < directoryOffset) {
            order.push_back(&entry);
        }
    }
    // Entries with equal offsets keep their directory order, so the message names them in that
    // order.
    std::stable_sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) {
        return a->localHeader < b->localHeader;
    });
    for (size_t i = 0; i < order.size(); ++i) {
        const Entry& entry = *order[i];
        const bool last = i + 1 == order.size();
        const uint64_t room =
            (last ? directoryOffset : order[i + 1]->localHeader) - entry.localHeader;
        // With headers at 0 and 100, the first entry has room for 70 bytes after its 30-byte
        // header, so 80 compressed bytes overlap. Two entries on one header leave a room of 0,
        // which the first test catches before the subtraction.
        if (room < kLocalSize || room - kLocalSize < entry.compressedSize) {
            error = last ? "an entry " + quotedName(entry.name) +
                               " that runs into the central directory"
                         : "entries " + quotedName(entry.name) + " and " +
                               quotedName(order[i + 1]->name) + " that overlap";
            return false;
        }
    }
    return true;
}

bool ZipArchive::dataOffset(const Entry& entry, uint64_t& data, std::string& error) const {
    std::string local;
    if (!bytes.read(entry.localHeader, kLocalSize, local) || le32(local, 0) != kLocalHeader) {
        error = "no local header for the entry " + quotedName(entry.name);
        return false;
    }
    // The local header carries its own name and extra lengths, which may differ from those in the
    // directory, so the start of the data is only known after reading it. A header at 500 with a
    // nine-byte name and no extra field puts the data at 539.
    data = entry.localHeader + kLocalSize + le16(local, 26) + le16(local, 28);
    if (data > bytes.size() || entry.compressedSize > bytes.size() - data) {
        error = "the entry " + quotedName(entry.name) + " runs past the end of the archive";
        return false;
    }
    return true;
}

bool ZipArchive::extract(const Entry& entry, uint64_t limit, std::string& out, std::string& error) {
    out.clear();
    // An encrypted entry or an unknown method is not an error here: the result is true with out
    // empty. EntryBytes reports the same case as a problem.
    if ((entry.flags & 1) != 0 || (entry.method != 0 && entry.method != 8)) {
        return true;
    }
    // A limit below the entry's size asks only for its beginning, and the checks after inflating
    // differ accordingly.
    const uint64_t want = std::min(limit, entry.size);
    // extracted never exceeds kMaxTotalSize, because it grows only after such a test; that keeps
    // the subtraction from wrapping.
    if (want > kMaxEntrySize || want > kMaxTotalSize - extracted) {
        error = "an entry " + quotedName(entry.name) + " of " + std::to_string(entry.size) +
                " bytes, past what is read of one archive";
        return false;
    }
    uint64_t data = 0;
    if (!dataOffset(entry, data, error)) {
        return false;
    }
    // Charged before the work is done, so an entry that then fails to read or inflate still
    // counts.
    extracted += want;
    if (entry.method == 0) {
        // Stored data is the content itself, so both sizes must agree; only the wanted part is
        // read.
        if (entry.compressedSize != entry.size || !bytes.read(data, want, out)) {
            error = "a stored entry " + quotedName(entry.name) + " whose sizes differ";
            return false;
        }
        return true;
    }

    Inflater inflater;
    if (!inflater.ok) {
        error = "zlib could not start";
        return false;
    }
    // One byte more than wanted tells an entry that inflates past its declared size.
    const bool whole = want == entry.size;
    out.resize(want + (whole ? 1 : 0));
    inflater.stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    inflater.stream.avail_out = static_cast<uInt>(out.size());
    uint64_t read = 0;
    std::string chunk;
    int status = Z_OK;
    // Stops when the buffer is full or the stream ends. The breaks inside leave the verdict to the
    // test after the loop.
    while (inflater.stream.avail_out > 0 && status != Z_STREAM_END) {
        if (inflater.stream.avail_in == 0) {
            const size_t n =
                static_cast<size_t>(std::min<uint64_t>(kChunk, entry.compressedSize - read));
            if (n == 0 || !bytes.read(data + read, n, chunk)) {
                break;
            }
            read += n;
            // zlib keeps this pointer between calls, so chunk may be refilled only once avail_in
            // is 0.
            inflater.stream.next_in = reinterpret_cast<Bytef*>(&chunk[0]);
            inflater.stream.avail_in = static_cast<uInt>(n);
        }
        status = inflate(&inflater.stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            break;
        }
    }
    const uint64_t produced = out.size() - inflater.stream.avail_out;
    // A whole entry declared as 100 bytes gets a buffer of 101 and must end its stream after
    // exactly 100. A partial read only has to fill its buffer, as the stream goes on beyond it.
    if (whole ? (status != Z_STREAM_END || produced != entry.size) : produced != want) {
        error = "the entry " + quotedName(entry.name) + " does not inflate to its declared " +
                std::to_string(entry.size) + " bytes";
        return false;
    }
    out.resize(want);
    return true;
}

}  // namespace checkbundle

namespace checkbundle {

// What must survive between two reads of a deflated entry. zlib's input pointer refers into chunk,
// so the two have to live and be replaced together.
struct ZipArchive::EntryBytes::Stream {
    Inflater inflater;
    std::string chunk;      // compressed bytes being fed
    uint64_t consumed = 0;  // compressed bytes read so far
    uint64_t position = 0;  // bytes inflated so far
    int status = Z_OK;
};

ZipArchive::EntryBytes::EntryBytes(ZipArchive& zip, const Entry& entry) : zip(zip), entry(entry) {}

// Stands after the definition of Stream, since destroying one needs the complete type.
ZipArchive::EntryBytes::~EntryBytes() = default;

// Runs the checks once, on first use. Later calls answer from problem, which spend, restart and
// inflateInto also set, so after one such failure every further read fails too.
bool ZipArchive::EntryBytes::start() const {
    if (started) {
        return problem.empty();
    }
    started = true;
    if ((entry.flags & 1) != 0 || (entry.method != 0 && entry.method != 8)) {
        problem = "the entry " + quotedName(entry.name) + " is encrypted or of an unknown method";
        return false;
    }
    if (entry.size > kMaxEntrySize) {
        problem = "an entry " + quotedName(entry.name) + " of " + std::to_string(entry.size) +
                  " bytes, past what is read of one archive";
        return false;
    }
    if (!zip.dataOffset(entry, data, problem)) {
        return false;
    }
    if (entry.method == 0 && entry.compressedSize != entry.size) {
        problem = "a stored entry " + quotedName(entry.name) + " whose sizes differ";
        return false;
    }
    return true;
}

// Draws on the same total as extract. Bytes inflated only to be skipped, or inflated a second
// time, are charged again.
bool ZipArchive::EntryBytes::spend(uint64_t count) const {
    if (count > kMaxTotalSize - zip.extracted) {
        problem = "an entry " + quotedName(entry.name) + " of " + std::to_string(entry.size) +
                  " bytes, past what is read of one archive";
        return false;
    }
    zip.extracted += count;
    return true;
}

// Deflate data can only be read forwards, so going back means a new stream with position and
// consumed at zero.
bool ZipArchive::EntryBytes::restart() const {
    stream = std::make_unique<Stream>();
    if (!stream->inflater.ok) {
        problem = "zlib could not start";
        return false;
    }
    return true;
}

// Needs a stream from restart. Anything short of count bytes is a failure and sets problem, even
// when the stream ended properly; finish makes use of that.
bool ZipArchive::EntryBytes::inflateInto(char* out, size_t count) const {
    z_stream& z = stream->inflater.stream;
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = static_cast<uInt>(count);
    while (z.avail_out > 0) {
        // Leaves before calling inflate on a finished stream; the shortfall is then reported
        // below.
        if (stream->status == Z_STREAM_END) {
            break;
        }
        if (z.avail_in == 0) {
            const size_t n = static_cast<size_t>(
                std::min<uint64_t>(kChunk, entry.compressedSize - stream->consumed));
            if (n == 0 || !zip.bytes.read(data + stream->consumed, n, stream->chunk)) {
                break;
            }
            stream->consumed += n;
            z.next_in = reinterpret_cast<Bytef*>(&stream->chunk[0]);
            z.avail_in = static_cast<uInt>(n);
        }
        stream->status = inflate(&z, Z_NO_FLUSH);
        if (stream->status != Z_OK && stream->status != Z_STREAM_END) {
            break;
        }
    }
    const size_t produced = count - z.avail_out;
    // Counts what really came out, also on failure, so position stays true to the state of zlib.
    stream->position += produced;
    if (produced != count) {
        problem = "the entry " + quotedName(entry.name) + " does not inflate to its declared " +
                  std::to_string(entry.size) + " bytes";
        return false;
    }
    return true;
}

bool ZipArchive::EntryBytes::read(uint64_t offset, size_t length, std::string& out) const {
    if (!inside(offset, length) || !start()) {
        return false;
    }
    if (entry.method == 0) {
        // Stored bytes need no stream, so any offset costs the same.
        return spend(length) && zip.bytes.read(data + offset, length, out);
    }
    // Reads in rising order carry on with the stream; a step back inflates from the beginning
    // again. Callers going through an entry should therefore go forwards.
    if ((!stream || offset < stream->position) && !restart()) {
        return false;
    }
    std::string skipped;
    // Inflates up to the offset and drops the result, a chunk at a time. From position 0 to offset
    // 100000 this takes 65536 bytes, then 34464.
    while (stream->position < offset) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, offset - stream->position));
        skipped.resize(n);
        if (!spend(n) || !inflateInto(&skipped[0], n)) {
            return false;
        }
    }
    out.resize(length);
    // A read of no bytes succeeds without touching the budget or the stream.
    return length == 0 || (spend(length) && inflateInto(&out[0], length));
}

// Checks that the entry as a whole matches its declared size, which reads of parts cannot show. It
// inflates whatever has not been reached yet, or everything if nothing was read; a stored entry is
// settled by start.
bool ZipArchive::EntryBytes::finish(std::string& error) const {
    if (start() && entry.method == 8 && (stream || restart())) {
        std::string rest;
        while (problem.empty() && stream->position < entry.size) {
            const size_t n =
                static_cast<size_t>(std::min<uint64_t>(kChunk, entry.size - stream->position));
            rest.resize(n);
            // The results need no handling of their own: either call sets problem when it fails,
            // and that ends the loop.
            if (spend(n)) {
                inflateInto(&rest[0], n);
            }
        }
        // The stream must end at the declared size: one byte more is asked for and must not
        // come.
        if (problem.empty() && stream->status != Z_STREAM_END) {
            // All declared bytes can be out while zlib has not yet met the end mark of the stream.
            // Asking for one more byte makes it read on.
            char extra = 0;
            if (inflateInto(&extra, 1) || stream->status != Z_STREAM_END) {
                problem = "the entry " + quotedName(entry.name) +
                          " does not inflate to its declared " + std::to_string(entry.size) +
                          " bytes";
            } else {
                // The missing byte was the wanted outcome, but inflateInto recorded it as a
                // failure, which would otherwise be returned here and block later reads.
                problem.clear();
            }
        }
    }
    error = problem;
    return problem.empty();
}

}  // namespace checkbundle
