"""Embedded code signatures of Mach-O files, made without codesign: the code directory (SHA-256
hashes of every page and of the special slots), the requirements and entitlements blobs, and the
CMS signature over the code directory, placed at the end of __LINKEDIT where LC_CODE_SIGNATURE
points. Every slice of a universal file is signed on its own and the universal file laid out
again around them."""

import hashlib
import os
import plistlib
import stat
import struct

from . import infoplist
from .errors import ToolError

MH_MAGIC_64 = 0xFEEDFACF
FAT_MAGIC = 0xCAFEBABE
MH_EXECUTE = 0x2
LC_SEGMENT_64, LC_CODE_SIGNATURE, LC_BUILD_VERSION = 0x19, 0x1D, 0x32
CPU_X86_64, CPU_ARM64 = 0x01000007, 0x0100000C
PAGE_SHIFT = {CPU_X86_64: 12, CPU_ARM64: 14}  # the pages Apple's tools hash, 4 and 16 KiB
SEGMENT_ALIGN = {CPU_X86_64: 0x1000, CPU_ARM64: 0x4000}

# Blob magics and the slots of a signature's index.
CSMAGIC_REQUIREMENT, CSMAGIC_REQUIREMENTS = 0xFADE0C00, 0xFADE0C01
CSMAGIC_CODEDIRECTORY, CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0C02, 0xFADE0CC0
CSMAGIC_ENTITLEMENTS, CSMAGIC_DER_ENTITLEMENTS = 0xFADE7171, 0xFADE7172
CSMAGIC_BLOBWRAPPER = 0xFADE0B01
SLOT_CODEDIRECTORY, SLOT_INFO, SLOT_REQUIREMENTS, SLOT_RESOURCES = 0, 1, 2, 3
SLOT_ENTITLEMENTS, SLOT_DER_ENTITLEMENTS, SLOT_SIGNATURE = 5, 7, 0x10000
CS_ADHOC, CS_RUNTIME = 0x2, 0x10000
CS_EXECSEG_MAIN_BINARY = 0x1
CD_VERSION = 0x20500  # with the execute segment and the hardened runtime's version
HASH_SHA256 = 2


def _blob(magic, payload):
    return struct.pack(">II", magic, 8 + len(payload)) + payload


def superblob(magic, entries):
    """A blob of blobs: ENTRIES are (slot type, blob bytes), laid out in that order."""
    head = 12 + 8 * len(entries)
    index, body = b"", b""
    for kind, data in entries:
        index += struct.pack(">II", kind, head + len(body))
        body += data
    return struct.pack(">III", magic, head + len(body), len(entries)) + index + body


# The requirement language, compiled: each operation a 32-bit code, data as a length and bytes
# padded to four.
OP_IDENT, OP_APPLE_GENERIC_ANCHOR, OP_AND, OP_CDHASH = 2, 15, 6, 8
OP_CERT_FIELD, OP_CERT_GENERIC = 11, 14
MATCH_EXISTS, MATCH_EQUAL = 0, 1
OID_DEVELOPER_ID_CA = "1.2.840.113635.100.6.2.6"
OID_DEVELOPER_ID_APP = "1.2.840.113635.100.6.1.13"


def _data(raw):
    return struct.pack(">I", len(raw)) + raw + b"\0" * (-len(raw) % 4)


def _oid_bytes(dotted):
    """The content octets of an OID's DER encoding, as the requirement language keeps OIDs."""
    parts = [int(p) for p in dotted.split(".")]
    out = bytearray([40 * parts[0] + parts[1]])
    for p in parts[2:]:
        chunk = [p & 0x7F]
        p >>= 7
        while p:
            chunk.append(0x80 | (p & 0x7F))
            p >>= 7
        out += bytes(reversed(chunk))
    return bytes(out)


def _and(*terms):
    code = terms[-1]
    for term in reversed(terms[:-1]):
        code = struct.pack(">I", OP_AND) + term + code
    return code


def designated_requirement(identifier, team_id):
    """The designated requirement, compiled and as text: for a Developer ID signature, this
    identifier under Apple's generic anchor with a Developer ID intermediate and leaf of this
    team; without a team (ad hoc), none, since the cdhash itself is the requirement."""
    if team_id is None:
        return None, None
    ident = struct.pack(">I", OP_IDENT) + _data(identifier.encode())
    anchor = struct.pack(">I", OP_APPLE_GENERIC_ANCHOR)
    ca = struct.pack(">Ii", OP_CERT_GENERIC, 1) + _data(_oid_bytes(OID_DEVELOPER_ID_CA)) + \
        struct.pack(">I", MATCH_EXISTS)
    leaf = struct.pack(">Ii", OP_CERT_GENERIC, 0) + _data(_oid_bytes(OID_DEVELOPER_ID_APP)) + \
        struct.pack(">I", MATCH_EXISTS)
    team = struct.pack(">Ii", OP_CERT_FIELD, 0) + _data(b"subject.OU") + \
        struct.pack(">I", MATCH_EQUAL) + _data(team_id.encode())
    expression = _and(ident, anchor, ca, leaf, team)
    text = ('identifier "%s" and anchor apple generic and certificate 1[field.%s] /* exists */'
            ' and certificate leaf[field.%s] /* exists */ and certificate leaf[subject.OU] = %s'
            % (identifier, OID_DEVELOPER_ID_CA, OID_DEVELOPER_ID_APP, team_id))
    return _blob(CSMAGIC_REQUIREMENT, struct.pack(">I", 1) + expression), text


def requirements_blob(identifier, team_id):
    """The requirements set: the designated requirement (type 3), or none for ad hoc."""
    dr, _ = designated_requirement(identifier, team_id)
    return superblob(CSMAGIC_REQUIREMENTS, [(3, dr)] if dr else [])


def cdhash_requirement(cdhash):
    return 'cdhash H"%s"' % cdhash.hex()


# Entitlements in DER, as macOS 12 and later read them: [APPLICATION 16] { version 1, a
# dictionary }, where a dictionary is [CONTEXT 16] holding a SEQUENCE { key, value } per key in
# key order.
def _der(tag, content):
    n = len(content)
    if n < 0x80:
        length = bytes([n])
    else:
        raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(raw)]) + raw
    return bytes([tag]) + length + content


# Entitlements are a few levels deep; a list nested deeper is refused, not recursed into.
MAX_ENTITLEMENTS_DEPTH = 32


def _der_value(value, depth=0):
    if depth > MAX_ENTITLEMENTS_DEPTH:
        raise ToolError("entitlements: nested more than %d levels deep" % MAX_ENTITLEMENTS_DEPTH)
    if isinstance(value, bool):
        return _der(0x01, b"\xff" if value else b"\x00")
    if isinstance(value, int):
        return _der(0x02, value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big",
                                          signed=True))
    if isinstance(value, str):
        return _der(0x0C, value.encode())
    if isinstance(value, list):
        return _der(0x30, b"".join(_der_value(v, depth + 1) for v in value))
    if isinstance(value, dict):
        # A binary property list may have keys of any type; entitlements are named by text.
        if not all(isinstance(k, str) for k in value):
            raise ToolError("entitlements: a dictionary key that is not a string")
        pairs = [_der(0x30, _der(0x0C, k.encode()) + _der_value(value[k], depth + 1))
                 for k in sorted(value)]
        return _der(0xB0, b"".join(pairs))
    raise ToolError("entitlements: a value of type %s cannot be signed here" % type(value).__name__)


def entitlements_blobs(xml_bytes):
    """The entitlements as the XML blob and the DER blob."""
    try:
        value = plistlib.loads(xml_bytes)
    except Exception as e:  # plistlib raises several kinds for a damaged list
        raise ToolError("entitlements: not a property list: %s" % " ".join(str(e).split()))
    if not isinstance(value, dict):
        raise ToolError("entitlements: not a dictionary")
    # A binary list that refers to one value from many places (or to itself) is counted as
    # written out, before the DER form writes it out.
    infoplist.check_size(value, "the entitlements list")
    der = _der(0x70, _der(0x02, b"\x01") + _der_value(value))
    return _blob(CSMAGIC_ENTITLEMENTS, xml_bytes), _blob(CSMAGIC_DER_ENTITLEMENTS, der)


class Slice:
    """One thin 64-bit little-endian Mach-O file, as far as signing needs it: where its load
    commands end, its __TEXT and __LINKEDIT segments and its code signature command."""

    def __init__(self, data, name):
        self.name = name
        self.data = bytearray(data)
        if len(data) < 32 or struct.unpack_from("<I", data, 0)[0] != MH_MAGIC_64:
            raise ToolError("%s: not a 64-bit Mach-O file of this byte order; cannot sign it" % name)
        (_, self.cputype, _, self.filetype, self.ncmds, self.sizeofcmds,
         _, _) = struct.unpack_from("<IiIIIIII", data, 0)
        self.cputype &= 0xFFFFFFFF
        if self.cputype not in PAGE_SHIFT:
            raise ToolError("%s: processor type %#x cannot be signed here" % (name, self.cputype))
        self.text = self.linkedit = self.signature_cmd = None
        self.first_section = len(data)
        self.segments = []
        self.sdk = 0
        at = 32
        for _ in range(self.ncmds):
            if at + 8 > 32 + self.sizeofcmds or at + 8 > len(data):
                self._refuse("its load commands run past their end")
            cmd, size = struct.unpack_from("<II", data, at)
            if size < 8 or at + size > 32 + self.sizeofcmds:
                self._refuse("a load command of size %d" % size)
            if cmd == LC_SEGMENT_64:
                if size < 72:
                    self._refuse("a segment command of size %d" % size)
                segname = data[at + 8:at + 24].rstrip(b"\0")
                vmaddr, vmsize, fileoff, filesize = struct.unpack_from("<QQQQ", data, at + 24)
                nsects = struct.unpack_from("<I", data, at + 64)[0]
                seg = (at, segname, vmaddr, vmsize, fileoff, filesize)
                self.segments.append(seg)
                if segname == b"__TEXT":
                    self.text = seg
                elif segname == b"__LINKEDIT":
                    self.linkedit = seg
                for i in range(nsects):
                    s = at + 72 + 80 * i
                    if s + 80 > at + size:
                        self._refuse("a segment's sections run past it")
                    offset = struct.unpack_from("<I", data, s + 48)[0]
                    sflags = struct.unpack_from("<I", data, s + 64)[0]
                    # Zero-fill sections have no bytes in the file.
                    if offset and (sflags & 0xFF) not in (0x1, 0xC, 0x12):
                        self.first_section = min(self.first_section, offset)
            elif cmd == LC_CODE_SIGNATURE:
                if size != 16:
                    self._refuse("a code signature command of size %d" % size)
                self.signature_cmd = at
            elif cmd == LC_BUILD_VERSION and size >= 24:
                self.sdk = struct.unpack_from("<I", data, at + 16)[0]
            at += size
        self.commands_end = 32 + self.sizeofcmds
        if self.text is None or self.linkedit is None:
            self._refuse("no __TEXT or no __LINKEDIT segment")
        if self.linkedit[4] + self.linkedit[5] > len(data) or self.text[4] + self.text[5] > len(
                data):
            self._refuse("a segment runs past the end of the file")

    def _refuse(self, why):
        raise ToolError("%s: cannot make room for a signature: %s" % (self.name, why))

    @property
    def page_shift(self):
        return PAGE_SHIFT[self.cputype]

    def layout(self, space):
        """Ends the file where its signature will start and reserves SPACE bytes there: drops an
        old signature, adds LC_CODE_SIGNATURE where the header has room for it, and grows
        __LINKEDIT over the signature. Returns the signature's offset (the code limit)."""
        at, _, vmaddr, vmsize, fileoff, filesize = self.linkedit
        if self.signature_cmd is not None:
            dataoff, datasize = struct.unpack_from("<II", self.data, self.signature_cmd + 8)
            if dataoff + datasize != fileoff + filesize or dataoff < fileoff:
                self._refuse("the old signature is not at the end of __LINKEDIT")
            end = dataoff
        else:
            end = fileoff + filesize
            if self.commands_end + 16 > self.first_section:
                self._refuse("no room in the header for one more load command")
        if fileoff + filesize != len(self.data) and self.signature_cmd is None:
            self._refuse("__LINKEDIT is not the end of the file")
        if any(seg[4] > fileoff for seg in self.segments if seg is not self.linkedit):
            self._refuse("__LINKEDIT is not the last segment")
        limit = end + (-end % 16)
        del self.data[end:]
        self.data += b"\0" * (limit - end + space)
        if self.signature_cmd is None:
            self.signature_cmd = self.commands_end
            struct.pack_into("<II", self.data, 16, self.ncmds + 1, self.sizeofcmds + 16)
            self.ncmds += 1
            self.sizeofcmds += 16
            self.commands_end += 16
        struct.pack_into("<IIII", self.data, self.signature_cmd, LC_CODE_SIGNATURE, 16, limit, space)
        filesize = limit + space - fileoff
        align = SEGMENT_ALIGN[self.cputype]
        struct.pack_into("<Q", self.data, at + 32, filesize + (-filesize % align))
        struct.pack_into("<Q", self.data, at + 48, filesize)
        return limit

    def code_directory(self, limit, identifier, team_id, flags, special):
        """The code directory over the first LIMIT bytes: SPECIAL maps slot numbers to the
        hashes of the Info.plist, requirements, resources and entitlements."""
        shift = self.page_shift
        page = 1 << shift
        hashes = b"".join(hashlib.sha256(bytes(self.data[i:min(i + page, limit)])).digest()
                          for i in range(0, limit, page))
        n_special = max(special) if special else 0
        special_hashes = b"".join(special.get(slot, b"\0" * 32)
                                  for slot in range(n_special, 0, -1))
        header_size = 96
        ident = identifier.encode() + b"\0"
        team = team_id.encode() + b"\0" if team_id else b""
        ident_offset = header_size
        team_offset = ident_offset + len(ident) if team else 0
        hash_offset = header_size + len(ident) + len(team) + len(special_hashes)
        length = hash_offset + len(hashes)
        exec_flags = CS_EXECSEG_MAIN_BINARY if self.filetype == MH_EXECUTE else 0
        runtime = self.sdk if flags & CS_RUNTIME else 0
        header = struct.pack(">IIIIIIIIIBBBBIIIIQQQQII", CSMAGIC_CODEDIRECTORY, length, CD_VERSION,
                             flags, hash_offset, ident_offset, n_special, len(hashes) // 32, limit,
                             32, HASH_SHA256, 0, shift, 0, 0, team_offset, 0, 0,
                             self.text[4], self.text[5], exec_flags, runtime, 0)
        assert len(header) == header_size
        return header + ident + team + special_hashes + hashes


def cdhash(code_directory):
    """The code directory's hash as Apple's tools name code by: SHA-256, its first 20 bytes."""
    return hashlib.sha256(code_directory).digest()[:20]


class Signer:
    """What each file is signed with. IDENTITY is None for ad hoc; otherwise it has team_id and
    a sign(code_directory) that returns the CMS signature's DER and an estimate of its size."""

    def __init__(self, identity=None, hardened=True):
        self.identity = identity
        self.hardened = hardened

    @property
    def team_id(self):
        return self.identity.team_id if self.identity else None


def sign_slice(data, name, identifier, signer, entitlements=None, info_plist=None,
               resources=None):
    """DATA (a thin file) signed; returns (signed bytes, code directory)."""
    team = signer.team_id
    requirements = requirements_blob(identifier, team)
    special = {SLOT_REQUIREMENTS: hashlib.sha256(requirements).digest()}
    blobs = [(SLOT_REQUIREMENTS, requirements)]
    if info_plist is not None:
        special[SLOT_INFO] = hashlib.sha256(info_plist).digest()
    if resources is not None:
        special[SLOT_RESOURCES] = hashlib.sha256(resources).digest()
    if entitlements is not None:
        xml, der = entitlements_blobs(entitlements)
        special[SLOT_ENTITLEMENTS] = hashlib.sha256(xml).digest()
        special[SLOT_DER_ENTITLEMENTS] = hashlib.sha256(der).digest()
        blobs += [(SLOT_ENTITLEMENTS, xml), (SLOT_DER_ENTITLEMENTS, der)]
    flags = (CS_RUNTIME if signer.hardened else 0) | (0 if signer.identity else CS_ADHOC)
    cms_estimate = signer.identity.estimate if signer.identity else 0
    space = 0
    for _ in range(3):
        macho = Slice(data, name)
        # The code directory's own size is known from the page count before it is made.
        pages = -(-(len(data) + 16 + space) // (1 << macho.page_shift))
        guess = (96 + len(identifier) + 1 + (len(team) + 1 if team else 0) + 32 * 7 +
                 32 * (pages + 1))
        need = 12 + 8 * (len(blobs) + 2) + guess + sum(len(b) for _, b in blobs) + 8 + \
            cms_estimate
        space = max(space, need + (-need % 16))
        limit = macho.layout(space)
        cd = macho.code_directory(limit, identifier, team, flags, special)
        cms = signer.identity.sign(cd) if signer.identity else b""
        sig = superblob(CSMAGIC_EMBEDDED_SIGNATURE,
                        [(SLOT_CODEDIRECTORY, cd)] + blobs +
                        [(SLOT_SIGNATURE, _blob(CSMAGIC_BLOBWRAPPER, cms))])
        if len(sig) <= space:
            macho.data[limit:limit + len(sig)] = sig
            return bytes(macho.data), cd
        space = len(sig) + 1024 + (-len(sig) % 16)
    raise ToolError("%s: the signature does not fit the space made for it" % name)


def slices(data, name):
    """The thin files of DATA: [(fat arch record or None, bytes)]."""
    if struct.unpack_from(">I", data, 0)[0] != FAT_MAGIC:
        return [(None, data)]
    count = struct.unpack_from(">I", data, 4)[0]
    if not 1 <= count < 20 or 8 + 20 * count > len(data):
        raise ToolError("%s: a universal file of %d slices cannot be signed here" % (name, count))
    out = []
    for i in range(count):
        arch = struct.unpack_from(">iiIII", data, 8 + 20 * i)
        offset, size = arch[2], arch[3]
        if offset + size > len(data) or offset < 8 + 20 * count or arch[4] > 16:
            raise ToolError("%s: a universal file whose slice %d runs past its end" % (name, i))
        thin = data[offset:offset + size]
        if len(thin) >= 8 and struct.unpack_from("<I", thin, 4)[0] != arch[0] & 0xFFFFFFFF:
            raise ToolError("%s: slice %d is not of the processor the universal header names"
                            % (name, i))
        out.append((arch, thin))
    return out


def sign_file(path, identifier, signer, entitlements=None, info_plist=None, resources=None):
    """Signs the Mach-O file at PATH in place, every slice; returns the code directories of its
    slices, the first of them the one named by cdhash in a seal."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 8:
        raise ToolError("%s: not a Mach-O file" % path)
    try:
        parts = slices(data, path)
        signed = []
        for arch, thin in parts:
            signed.append((arch, *sign_slice(thin, path, identifier, signer, entitlements,
                                             info_plist, resources)))
    except (struct.error, IndexError, ValueError, OverflowError) as e:
        # A field that points past what the file holds: no signature can be placed in it.
        raise ToolError("%s: a damaged Mach-O file, not signed (%s)" % (path, e)) from None
    if parts[0][0] is None:
        out = signed[0][1]
    else:
        head = struct.pack(">II", FAT_MAGIC, len(signed))
        body = b""
        offset = 8 + 20 * len(signed)
        records = []
        for arch, thin, _ in signed:
            align = 1 << arch[4]
            offset += -offset % align
            records.append(struct.pack(">iiIII", arch[0], arch[1], offset, len(thin), arch[4]))
            body += b"\0" * (offset - 8 - 20 * len(signed) - len(body)) + thin
            offset += len(thin)
        out = head + b"".join(records) + body
    # A new file put in place of the old: the old may be read-only, and a reader never sees
    # half a file.
    temp = path + ".tarnwick-signing"
    with open(temp, "wb") as f:
        f.write(out)
    os.chmod(temp, stat.S_IMODE(os.stat(path).st_mode))
    os.replace(temp, path)
    return [cd for _, _, cd in signed]
