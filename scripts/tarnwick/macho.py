"""Mach-O detection by content: names say nothing (a library may be called anything)."""

MACHO_MAGICS = (b"\xfe\xed\xfa\xce", b"\xfe\xed\xfa\xcf", b"\xce\xfa\xed\xfe", b"\xcf\xfa\xed\xfe")
FAT_MAGICS = (b"\xca\xfe\xba\xbe", b"\xca\xfe\xba\xbf")


def is_macho(head: bytes) -> bool:
    """Whether HEAD, the first eight bytes of a file, starts a Mach-O file or universal binary.

    A Java class file starts with the same four bytes as a universal binary, followed by its
    version (45 and up); a universal binary has its handful of architectures there."""
    if len(head) < 8:
        return False
    if head[:4] in MACHO_MAGICS:
        return True
    return head[:4] in FAT_MAGICS and 1 <= int.from_bytes(head[4:8], "big") < 20
