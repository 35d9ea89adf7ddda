"""Mach-O files by content: thin files of either byte order and universal binaries, told apart
from Java class files, which start with the same magic."""

THIN = (b"\xfe\xed\xfa\xce", b"\xfe\xed\xfa\xcf", b"\xce\xfa\xed\xfe", b"\xcf\xfa\xed\xfe")
UNIVERSAL = (b"\xca\xfe\xba\xbe", b"\xca\xfe\xba\xbf")


def is_macho_header(head):
    """Whether the first eight bytes HEAD start a Mach-O file or a universal binary."""
    if len(head) < 8:
        return False
    if head[:4] in THIN:
        return True
    if head[:4] in UNIVERSAL:
        # A class file has its version there (45 and up); a universal binary its handful of
        # architectures.
        count = int.from_bytes(head[4:8], "big")
        return 1 <= count < 20
    return False


def is_macho(path):
    try:
        with open(path, "rb") as f:
            return is_macho_header(f.read(8))
    except OSError:
        return False
