"""Turns a PNG icon into the .icns file that Info.plist's CFBundleIconFile names.

An .icns file is the magic "icns", its total length, then elements of a four-byte type, a length
and the data; since macOS 10.7 an element may hold a PNG. One PNG of 512 or 1024 pixels in the
element for that size (ic09: 512x512, ic10: 1024x1024, the 512x512@2x image) is an icon that
Finder and the Dock scale down for every smaller use.
"""

import struct
import zlib

from .errors import ToolError, one_line

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
ELEMENT_TYPES = {512: b"ic09", 1024: b"ic10"}
# Far above any icon (a 1024-pixel PNG is a few MB), and bounds what is read.
MAX_BYTES = 64 << 20


def png_size(data):
    """(width, height) from a PNG's IHDR chunk, which must come first."""
    if len(data) < 24 or not data.startswith(PNG_SIGNATURE) or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def _chunk_name(kind):
    """A chunk's type for a message: four letters in a sound PNG, any bytes in a damaged one,
    which must not break the message's line."""
    return one_line(kind.decode("latin-1"))


def png_fault(data):
    """What is wrong with the chunks of the PNG DATA (its signature checked already), or None:
    each chunk whole and its CRC right, IHDR first, an IDAT, and IEND last."""
    at, first, seen_data = len(PNG_SIGNATURE), True, False
    while True:
        if at + 8 > len(data):
            return "cut short before its IEND chunk"
        length, kind = struct.unpack_from(">I4s", data, at)
        if length > 0x7FFFFFFF or at + 12 + length > len(data):
            return "cut short in its %s chunk" % _chunk_name(kind)
        body = data[at + 4:at + 8 + length]
        if zlib.crc32(body) != struct.unpack_from(">I", data, at + 8 + length)[0]:
            return "bad CRC in its %s chunk" % _chunk_name(kind)
        if first and (kind != b"IHDR" or length != 13):
            return "no IHDR chunk first"
        first = False
        seen_data = seen_data or kind == b"IDAT"
        at += 12 + length
        if kind == b"IEND":
            return None if seen_data else "no IDAT chunk"


def icns_from_png(path):
    """The bytes of an .icns file holding the PNG at `path` as its one image."""
    try:
        with open(path, "rb") as f:
            data = f.read(MAX_BYTES + 1)
    except OSError as e:
        raise ToolError("cannot read the icon %s: %s" % (path, e.strerror))
    if len(data) > MAX_BYTES:
        raise ToolError("the icon %s is larger than %d MiB" % (path, MAX_BYTES >> 20))
    size = png_size(data)
    if size is None:
        raise ToolError("not a PNG file: %s" % path)
    fault = png_fault(data)
    if fault:
        raise ToolError("the icon %s is a damaged PNG: %s" % (path, fault))
    width, height = size
    if width != height or width not in ELEMENT_TYPES:
        raise ToolError("the icon %s is %dx%d pixels; a PNG icon must be 512x512 or 1024x1024"
                        % (path, width, height))
    element = ELEMENT_TYPES[width] + struct.pack(">I", 8 + len(data)) + data
    return b"icns" + struct.pack(">I", 8 + len(element)) + element
