"""Signs the native libraries that JARs carry, rewriting each JAR in place at the level of its zip
records: the signed entries are replaced, every other byte of the JAR is copied as it was.

JNI libraries (JNA, SQLite drivers, LWJGL, UI toolkits) ship inside JARs under any name; the
notary service looks inside JARs and rejects an app for an unsigned one there. Only the changed
entries are recompressed, so names, order, compression methods, times, extra fields and local
headers of the others stay exactly what the JAR's maker wrote.
"""

import os
import stat
import struct
import subprocess
import tempfile
import zlib

from . import assemble, signing
from .errors import ToolError, one_line
from .macho import is_macho_header

LOCAL = struct.Struct("<4sHHHHHIIIHH")  # local file header, 30 bytes
CENTRAL = struct.Struct("<4sHHHHHHIIIHHHHHII")  # central directory header, 46 bytes
END = struct.Struct("<4sHHHHIIH")  # end of central directory record, 22 bytes
LOCAL_SIG, CENTRAL_SIG, END_SIG = b"PK\x03\x04", b"PK\x01\x02", b"PK\x05\x06"
DESCRIPTOR_SIG, ZIP64_LOCATOR_SIG = b"PK\x07\x08", b"PK\x06\x07"
STORED, DEFLATED = 0, 8
FLAG_ENCRYPTED, FLAG_DESCRIPTOR, FLAG_UTF8 = 0x1, 0x8, 0x800
CHUNK = 1 << 20
# Where the fields that change sit in the records.
CENTRAL_CRC, CENTRAL_OFFSET = 16, 42
LOCAL_CRC = 14
END_CD_OFFSET = 16
ZIP64 = "zip64 archives are not supported; its native libraries cannot be signed"
# The bounds of check-bundle's reading of an archive: a native library inside a JAR of more than
# 256 MiB, or more than 1 GiB of them in one JAR, is refused rather than extracted.
MAX_NATIVE = 256 << 20
MAX_NATIVE_TOTAL = 1 << 30


class NotAZip(ToolError):
    """A file named .jar that is no zip archive at all: nothing inside it to sign, and nothing
    that the JVM could load either."""


class Zip64(ToolError):
    """An archive that needs zip64, whatever its name: the JVM loads it as a JAR all the same,
    so its native libraries would stay unsigned."""


class Entry:
    """One entry of a JAR as its central directory and local header describe it."""

    def __init__(self, fields, name, cd_start):
        (_, _, _, self.flags, self.method, _, _, self.crc, self.csize, self.usize, _, _, _,
         _, _, _, self.offset) = fields
        self.raw_name = name
        self.cd_start = cd_start  # where its header starts in the central directory
        self.data_start = 0
        self.record_end = 0  # after its data and data descriptor
        self.next_offset = 0  # where the next record (or the central directory) starts

    @property
    def name(self):
        return self.raw_name.decode("utf-8" if self.flags & FLAG_UTF8 else "cp437", "replace")


class Jar:
    """A JAR read as records: its entries in file order and where its central directory lies."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self._read(f, os.fstat(f.fileno()).st_size)

    def _fail(self, why, kind=ToolError):
        # WHY may name an entry as a damaged directory spells it, line breaks and all.
        raise kind("%s: %s" % (self.path, one_line(why)))

    def _read(self, f, size):
        tail_start = max(0, size - END.size - 0xFFFF)
        f.seek(tail_start)
        tail = f.read()
        at = tail.rfind(END_SIG)
        while at >= 0 and at + END.size > len(tail):
            at = tail.rfind(END_SIG, 0, at)
        if at < 0:
            raise NotAZip("%s: not a zip archive" % self.path)
        self.end_record = tail[at:]
        (_, disk, cd_disk, count_here, count, cd_size, cd_offset, _) = END.unpack_from(tail, at)
        end_at = tail_start + at
        if (count == 0xFFFF or cd_size == 0xFFFFFFFF or cd_offset == 0xFFFFFFFF
                or tail[max(0, at - 20):at].startswith(ZIP64_LOCATOR_SIG)):
            self._fail(ZIP64, Zip64)
        if disk or cd_disk or count_here != count:
            self._fail("a split archive, not a JAR")
        # Bytes put before the zip (a launch script) without adjusting its offsets: java.util.zip
        # takes the central directory to end at the end record and shifts every offset by as
        # much. The rewritten JAR gets the true offsets.
        self.shift = end_at - (cd_offset + cd_size)
        if self.shift < 0:
            self._fail("damaged: the central directory is not where its end record says")
        cd_offset += self.shift
        f.seek(cd_offset)
        self.cd = f.read(cd_size)
        self.cd_offset = cd_offset
        self.entries = []
        pos = 0
        for _ in range(count):
            if pos + CENTRAL.size > len(self.cd):
                self._fail("damaged: the central directory ends early")
            fields = CENTRAL.unpack_from(self.cd, pos)
            if fields[0] != CENTRAL_SIG:
                self._fail("damaged: bad central directory header")
            name_len, extra_len, comment_len = fields[10], fields[11], fields[12]
            entry = Entry(fields, self.cd[pos + CENTRAL.size:pos + CENTRAL.size + name_len], pos)
            extra = self.cd[pos + CENTRAL.size + name_len:pos + CENTRAL.size + name_len
                            + extra_len]
            if 0xFFFFFFFF in (entry.csize, entry.usize, entry.offset) or has_zip64_field(extra):
                self._fail(ZIP64, Zip64)
            entry.offset += self.shift
            self.entries.append(entry)
            pos += CENTRAL.size + name_len + extra_len + comment_len
        if pos != len(self.cd):
            self._fail("damaged: the central directory does not match its entry count")
        # The records in the order they lie in the file; each must end before the next begins.
        self.entries.sort(key=lambda e: e.offset)
        for i, entry in enumerate(self.entries):
            f.seek(entry.offset)
            head = f.read(LOCAL.size)
            if len(head) < LOCAL.size or not head.startswith(LOCAL_SIG):
                self._fail("damaged: no local header for " + entry.name)
            fields = LOCAL.unpack(head)
            # A zip64 field in a local header alone would keep stale sizes once the entry is
            # rewritten.
            if has_zip64_field(f.read(fields[9] + fields[10])[fields[9]:]):
                self._fail(ZIP64, Zip64)
            entry.data_start = entry.offset + LOCAL.size + fields[9] + fields[10]
            entry.record_end = entry.data_start + entry.csize
            if entry.flags & FLAG_DESCRIPTOR:
                f.seek(entry.record_end)
                entry.record_end += 16 if f.read(4) == DESCRIPTOR_SIG else 12
            entry.next_offset = (self.entries[i + 1].offset if i + 1 < len(self.entries)
                                 else cd_offset)
            if entry.record_end > entry.next_offset:
                self._fail("damaged: the entry %s overlaps the next record" % entry.name)

    def data(self, f, entry, limit):
        """ENTRY's uncompressed bytes in pieces, at most LIMIT of them in all; none when the JVM
        could not read the entry either (encrypted, or neither stored nor deflated)."""
        if entry.flags & FLAG_ENCRYPTED or entry.method not in (STORED, DEFLATED):
            return
        f.seek(entry.data_start)
        left = entry.csize
        inflater = zlib.decompressobj(-15) if entry.method == DEFLATED else None
        pending = b""
        while limit > 0:
            if not pending:
                if left == 0:
                    return
                # A few bytes of a deflated entry need a few KiB of it at most.
                pending = f.read(min(left, CHUNK, limit if inflater is None
                                     else max(limit, 4096)))
                left -= len(pending)
                if not pending:
                    return
            if inflater is None:
                piece, pending = pending, b""
            else:
                try:
                    # In pieces of a MiB at most, however large the entry.
                    piece = inflater.decompress(pending, min(limit, CHUNK))
                except zlib.error:
                    self._fail("damaged: the entry %s does not inflate" % entry.name)
                pending = inflater.unconsumed_tail
                if inflater.eof:
                    pending, left = b"", 0
            limit -= len(piece)
            yield piece

    def is_signed(self):
        """Whether the JAR carries a JAR signature: a signature file and its signature block."""
        names = [e.name.upper() for e in self.entries]
        top = [n[len("META-INF/"):] for n in names
               if n.startswith("META-INF/") and "/" not in n[len("META-INF/"):]]
        return (any(n.endswith(".SF") for n in top)
                and any(n.endswith((".RSA", ".DSA", ".EC")) for n in top))

    def native_entries(self):
        """The entries that are Mach-O files by content."""
        with open(self.path, "rb") as f:
            native = [e for e in self.entries
                      if not e.name.endswith("/") and is_macho_header(b"".join(self.data(f, e, 8)))]
        for entry in native:
            if entry.usize > MAX_NATIVE:
                self._fail("the native library %s is larger than %d MiB; it is not signed"
                           % (entry.name, MAX_NATIVE >> 20))
        if sum(e.usize for e in native) > MAX_NATIVE_TOTAL:
            self._fail("its native libraries are more than %d GiB in all; they are not signed"
                       % (MAX_NATIVE_TOTAL >> 30))
        return native


def has_zip64_field(extra):
    """Whether the extra field block EXTRA holds a zip64 field (header id 1)."""
    at = 0
    while at + 4 <= len(extra):
        header, size = struct.unpack_from("<HH", extra, at)
        if header == 1:
            return True
        at += 4 + size
    return False


def _copy(src, dst, start, end):
    src.seek(start)
    left = end - start
    while left > 0:
        chunk = src.read(min(left, CHUNK))
        if not chunk:
            raise ToolError("%s: changed while it was being rewritten" % src.name)
        dst.write(chunk)
        left -= len(chunk)


def _extract(jar, src, entry, path):
    """Writes ENTRY's bytes to PATH, checking them against its size and CRC so that a damaged
    entry is never signed and put back as if it were sound."""
    crc, size = 0, 0
    with open(path, "wb") as out:
        # One byte beyond the recorded size at most: enough to see that the record lies.
        for piece in jar.data(src, entry, entry.usize + 1):
            crc = zlib.crc32(piece, crc)
            size += len(piece)
            out.write(piece)
    if size != entry.usize or crc != entry.crc:
        jar._fail("damaged: the entry %s does not match its size and CRC" % entry.name)


def _write_entry(src, dst, entry, signed_path):
    """Writes ENTRY's record with the bytes of SIGNED_PATH, compressed as the entry was; returns
    its new CRC, compressed and uncompressed sizes."""
    start = dst.tell()
    src.seek(entry.offset)
    header = bytearray(src.read(entry.data_start - entry.offset))
    dst.write(header)
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15) if entry.method == DEFLATED else None
    crc, usize, csize = 0, 0, 0
    with open(signed_path, "rb") as f:
        while True:
            chunk = f.read(CHUNK)
            if not chunk:
                break
            crc = zlib.crc32(chunk, crc)
            usize += len(chunk)
            if compressor:
                chunk = compressor.compress(chunk)
            csize += len(chunk)
            dst.write(chunk)
    if compressor:
        rest = compressor.flush()
        csize += len(rest)
        dst.write(rest)
    if max(usize, csize, dst.tell()) >= 0xFFFFFFFF:
        raise ToolError("%s: the signed %s would need zip64" % (src.name, entry.name))
    # Fields a data descriptor carries stay as the maker wrote them (usually zero) unless set.
    old = struct.unpack_from("<III", header, LOCAL_CRC)
    if not entry.flags & FLAG_DESCRIPTOR or any(old):
        struct.pack_into("<III", header, LOCAL_CRC, crc, csize, usize)
        end = dst.tell()
        dst.seek(start)
        dst.write(header)
        dst.seek(end)
    if entry.flags & FLAG_DESCRIPTOR:
        src.seek(entry.data_start + entry.csize)
        if src.read(4) == DESCRIPTOR_SIG:
            dst.write(DESCRIPTOR_SIG)
        dst.write(struct.pack("<III", crc, csize, usize))
    # Whatever lay between this record and the next stays too.
    _copy(src, dst, entry.record_end, entry.next_offset)
    return crc, csize, usize


def _file_name(entry_name):
    """A name for the scratch copy of an entry: its own last part where that is a plain name
    (never .., a NUL or a path)."""
    name = entry_name.rsplit("/", 1)[-1]
    return name if name not in ("", ".", "..") and "\0" not in name and "\\" not in name \
        else "library"


def rewrite(jar, native, sign, work):
    """Writes JAR with its NATIVE entries signed (SIGN signs a file in place) to a new file in
    the scratch folder WORK and returns its path; JAR itself is left as it is."""
    changed = {id(e) for e in native}
    out_path = os.path.join(work, "rewritten.jar")
    with open(jar.path, "rb") as src, open(out_path, "wb") as dst:
        _copy(src, dst, 0, jar.entries[0].offset if jar.entries else jar.cd_offset)
        cd = bytearray(jar.cd)
        for i, entry in enumerate(jar.entries):
            new_offset = dst.tell()
            if id(entry) in changed:
                # The file keeps the entry's own name: codesign takes its identifier from it.
                lib_dir = os.path.join(work, "entry-%d" % i)
                os.mkdir(lib_dir)
                lib = os.path.join(lib_dir, _file_name(entry.name))
                _extract(jar, src, entry, lib)
                try:
                    sign(lib)
                except ToolError as e:
                    # Named as the packager knows it, not by the scratch copy.
                    where = "%s!/%s" % (jar.path, entry.name)
                    raise ToolError(str(e).replace(lib, where)) from None
                crc, csize, usize = _write_entry(src, dst, entry, lib)
                struct.pack_into("<III", cd, entry.cd_start + CENTRAL_CRC, crc, csize, usize)
            else:
                _copy(src, dst, entry.offset, entry.next_offset)
            struct.pack_into("<I", cd, entry.cd_start + CENTRAL_OFFSET, new_offset)
        cd_offset = dst.tell()
        if cd_offset + len(cd) >= 0xFFFFFFFF:
            raise ToolError("%s: signed, it would need zip64" % jar.path)
        dst.write(cd)
        end = bytearray(jar.end_record)
        struct.pack_into("<I", end, END_CD_OFFSET, cd_offset)
        dst.write(end)
    os.chmod(out_path, stat.S_IMODE(os.stat(jar.path).st_mode))
    return out_path


def looks_like_zip(path):
    """Whether the file at PATH is a zip by content, as the JVM and check-bundle take one: a local
    header or end record at its start, or an end record in its last 64 KiB (a JAR with a launch
    script or an installer before it)."""
    try:
        with open(path, "rb") as f:
            if f.read(4) in (LOCAL_SIG, END_SIG):
                return True
            size = os.fstat(f.fileno()).st_size
            if size < END.size:
                return False
            f.seek(max(0, size - END.size - 0xFFFF))
            tail = f.read()
    except OSError:
        return False
    # An end record whose comment ends the file, as java.util.zip looks for it.
    at = tail.rfind(END_SIG)
    while at >= 0:
        if at + END.size <= len(tail) and at + END.size + struct.unpack_from(
                "<H", tail, at + 20)[0] == len(tail):
            return True
        at = tail.rfind(END_SIG, 0, at)
    return False


def find_jars(app_dir):
    """Every archive under APP_DIR (nested folders too), found by content whatever its name (a
    .zip or none on the class path is loaded as a JAR is), never through a link."""
    jars = []
    for folder, dirs, files in os.walk(app_dir):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            if not os.path.islink(path) and os.path.isfile(path) and (
                    name.lower().endswith(".jar") or looks_like_zip(path)):
                jars.append(path)
    return jars


def sign_jars(app_dir, sign):
    """Signs every Mach-O entry of every JAR under APP_DIR with SIGN (a function that signs a
    file in place) and returns (entries signed, JARs changed). A JAR that is refused leaves
    every JAR as it was."""
    try:
        return _sign_jars(app_dir, sign)
    except OSError as e:
        raise ToolError("%s: %s" % (e.filename or app_dir, e.strerror or e)) from None


def _sign_jars(app_dir, sign):
    plan = []
    for path in find_jars(app_dir):
        try:
            jar = Jar(path)
        except NotAZip:
            continue
        except Zip64:
            raise
        except ToolError:
            if path.lower().endswith(".jar"):
                raise
            continue  # a file of another name that only looked like a zip by its last bytes
        native = jar.native_entries()
        if native and jar.is_signed():
            raise ToolError(
                "%s carries a JAR signature that signing its native library %s would break;"
                " sign the library before signing the JAR" % (path, native[0].name))
        if native:
            plan.append((jar, native))
    # Every rewritten JAR is made before the first replaces its original: a damaged entry or
    # a failing codesign leaves all of them as they were.
    scratch, done = [], []
    try:
        for jar, native in plan:
            scratch.append(tempfile.mkdtemp(prefix=".tarnwick-jarsign-",
                                            dir=os.path.dirname(os.path.abspath(jar.path))))
            done.append(rewrite(jar, native, sign, scratch[-1]))
        for (jar, _), rewritten in zip(plan, done):
            os.replace(rewritten, jar.path)
    finally:
        for folder in scratch:
            assemble.remove_tree(folder)
    return sum(len(native) for _, native in plan), len(plan)


def codesign_signer(identity, codesign="codesign"):
    """SIGN for sign_jars: the flags every other Mach-O file is signed with, no entitlements."""

    def sign(path):
        argv = [codesign] + signing.FLAGS + ["--sign", identity, path]
        try:
            result = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, timeout=signing.CODESIGN_TIMEOUT)
        except (OSError, subprocess.TimeoutExpired) as e:
            raise ToolError("codesign failed on %s: %s" % (path, e))
        if result.returncode != 0:
            raise ToolError("codesign failed on %s: %s" % (
                path, " ".join(result.stdout.decode("utf-8", "replace").split())))

    return sign


def summary(entries, jars):
    return "signed %d native librar%s in %d JAR%s" % (
        entries, "y" if entries == 1 else "ies", jars, "" if jars == 1 else "s")
