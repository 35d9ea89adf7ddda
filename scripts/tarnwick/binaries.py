"""Which system a bundle's launcher and runtime are built for, read from their files: a Linux
(ELF) launcher or runtime makes a bundle that runs on Linux only, and a file given as the launcher
must export the launcher's interface (jvmLauncherGetAPI), read from its ELF or Mach-O symbol
table, so that another program (check-bundle, say) is not shipped in its place."""

import os
import struct

from . import macho
from .errors import ToolError

ELF_MAGIC = b"\x7fELF"
INTERFACE = b"jvmLauncherGetAPI"
# Far above any launcher (0.2 MB) and any libjli; bounds what is read.
MAX_BYTES = 256 << 20


def kind(path):
    """"ELF", "Mach-O" or None, by the first bytes of PATH (a link followed)."""
    try:
        with open(path, "rb") as f:
            head = f.read(8)
    except OSError:
        return None
    if head[:4] == ELF_MAGIC:
        return "ELF"
    return "Mach-O" if macho.is_macho_header(head) else None


def runtime_library(home):
    """The runtime's launcher library that the bundle's launcher loads."""
    for name in ("lib/libjli.dylib", "lib/jli/libjli.dylib", "lib/libjli.so"):
        path = os.path.join(home, name)
        if os.path.exists(path):
            return path
    return None


def _elf_exports(data):
    """The names of the defined dynamic symbols of an ELF file."""
    if len(data) < 64 or data[4] not in (1, 2) or data[5] not in (1, 2):
        raise ValueError("bad ELF header")
    wide, order = data[4] == 2, "<" if data[5] == 1 else ">"
    if wide:
        shoff, = struct.unpack_from(order + "Q", data, 0x28)
        shentsize, shnum = struct.unpack_from(order + "HH", data, 0x3A)
    else:
        shoff, = struct.unpack_from(order + "I", data, 0x20)
        shentsize, shnum = struct.unpack_from(order + "HH", data, 0x2E)
    sections = []
    for i in range(shnum):
        at = shoff + i * shentsize
        if wide:
            _, kind_, _, _, offset, size, link, _, _, entsize = struct.unpack_from(
                order + "IIQQQQIIQQ", data, at)
        else:
            _, kind_, _, _, offset, size, link, _, _, entsize = struct.unpack_from(
                order + "IIIIIIIIII", data, at)
        sections.append((kind_, offset, size, link, entsize))
    names = set()
    for kind_, offset, size, link, entsize in sections:
        # SHT_DYNSYM, of entries of the one size the class has (which bounds the walk).
        if kind_ != 11 or link >= len(sections) or entsize != (24 if wide else 16):
            continue
        _, str_off, str_size, _, _ = sections[link]
        strings = data[str_off:str_off + str_size]
        for at in range(offset, offset + size - entsize + 1, entsize):
            if wide:
                name, _, _, shndx = struct.unpack_from(order + "IBBH", data, at)
            else:
                name, = struct.unpack_from(order + "I", data, at)
                shndx, = struct.unpack_from(order + "H", data, at + 14)
            if shndx != 0 and name < len(strings):
                names.add(strings[name:strings.find(b"\0", name)])
    return names


def _macho_exports(data):
    """The names of the external symbols defined in a Mach-O file (the first slice of a
    universal one), without the leading underscore; None when its symbol table holds none (a
    fully stripped file, which cannot be told apart)."""
    if data[:4] in macho.UNIVERSAL:
        wide = data[:4] == b"\xca\xfe\xba\xbf"
        offset, = struct.unpack_from(">Q" if wide else ">I", data, 16)
        data = data[offset:]
    magic = data[:4]
    order = "<" if magic in (b"\xce\xfa\xed\xfe", b"\xcf\xfa\xed\xfe") else ">"
    wide = magic in (b"\xcf\xfa\xed\xfe", b"\xfe\xed\xfa\xcf")
    ncmds, = struct.unpack_from(order + "I", data, 16)
    at = 32 if wide else 28
    names = set()
    for _ in range(ncmds):
        cmd, cmdsize = struct.unpack_from(order + "II", data, at)
        if cmd == 0x2:  # LC_SYMTAB
            symoff, nsyms, stroff, strsize = struct.unpack_from(order + "IIII", data, at + 8)
            strings = data[stroff:stroff + strsize]
            size = 16 if wide else 12
            for i in range(nsyms):
                strx, n_type = struct.unpack_from(order + "IB", data, symoff + i * size)
                # N_EXT with N_SECT: defined here and visible outside.
                if n_type & 0x01 and n_type & 0x0E == 0x0E and strx < len(strings):
                    name = strings[strx:strings.find(b"\0", strx)]
                    names.add(name[1:] if name.startswith(b"_") else name)
        if cmdsize < 8:
            raise ValueError("bad load command")
        at += cmdsize
    return names or None


def check_launcher(path):
    """Refuses a --launcher that is not this project's launcher: no ELF or Mach-O file, or one
    that does not export jvmLauncherGetAPI."""
    found = kind(path)
    if found is None:
        raise ToolError("--launcher %s is not a program (neither ELF nor Mach-O); give the "
                        "built launcher (build/release/bin/applauncher)" % path)
    try:
        with open(path, "rb") as f:
            data = f.read(MAX_BYTES)
        names = _elf_exports(data) if found == "ELF" else _macho_exports(data)
    except (OSError, ValueError, OverflowError, struct.error, IndexError):
        raise ToolError("--launcher %s: cannot read its symbol table" % path)
    if names is not None and INTERFACE not in names:
        raise ToolError("--launcher %s is not the launcher: it does not export %s; give the "
                        "built launcher (build/release/bin/applauncher)"
                        % (path, INTERFACE.decode()))


def check_pair(launcher, home):
    """A launcher cannot load a runtime of another system: refused. Returns what makes the
    bundle run on Linux only ("the launcher", "the runtime", both), or None."""
    runtime_kind = kind(runtime_library(home) or "")
    launcher_kind = kind(launcher)
    if launcher_kind == "Mach-O" and runtime_kind == "ELF":
        raise ToolError("the launcher is a macOS (Mach-O) program but the runtime %s is a Linux "
                        "one (ELF): give a macOS runtime (a jlink image made on a Mac, or a "
                        "macOS JDK)" % home)
    if launcher_kind == "ELF" and runtime_kind == "Mach-O":
        raise ToolError("the launcher is a Linux (ELF) program but the runtime %s is a macOS one "
                        "(Mach-O): the bundle would start nowhere; give the launcher built on a "
                        "Mac with the release preset" % home)
    linux = [what for what, k in (("launcher", launcher_kind), ("runtime", runtime_kind))
             if k == "ELF"]
    return " and ".join(linux) or None
