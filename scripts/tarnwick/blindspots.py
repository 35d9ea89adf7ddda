"""The JDK modules that jdeps cannot see the application reach: through reflection
(`Class.forName("java.util.logging.Logger")`), the service loader, or the JDK's own lookups (a
TLS connection before JDK 22 needs jdk.crypto.ec; a date in German needs jdk.localedata). Their
names, and the classes that lead to them, stand as text in the constant pools of the app's
classes and in its META-INF/services files; each module found so and not in the runtime gets a
note with the --add-modules +MODULE that adds it."""

import os
import zipfile
import zlib

from . import progress

# Bounds the work on a large application: entries read per JAR, and bytes per entry.
MAX_ENTRIES = 1 << 16
MAX_ENTRY_BYTES = 4 << 20

# module: (why it is wanted, the last JDK that needs it or None, groups of byte strings: a
# class that holds every string of one group points to the module).
MODULES = {
    "java.logging": ("named by reflection", None, [(b"java.util.logging.",)]),
    "jdk.crypto.ec": ("TLS and elliptic-curve keys", 21, [
        (b"javax/net/ssl/",), (b"javax.net.ssl.",), (b"https://",),
        # The elliptic-curve key and parameter classes, by name.
        (b"/ECGenParameterSpec",), (b"/ECParameterSpec",), (b"/ECPublicKeySpec",),
        (b"/ECPrivateKeySpec",), (b"/ECPoint",), (b"java/security/interfaces/EC",)]),
    "jdk.localedata": ("dates and numbers in locales other than English", None, [
        (b"java/text/DateFormat",), (b"java/text/SimpleDateFormat",),
        (b"java/text/NumberFormat",), (b"java/time/format/DateTimeFormatter",)]),
    "jdk.compiler": ("the Java compiler", None, [
        (b"javax/tools/ToolProvider",), (b"com.sun.tools.javac",), (b"com/sun/tools/javac",)]),
    "jdk.charsets": ("character sets beyond the standard ones", None, [
        (b"java/nio/charset/Charset", b"forName"), (b"Shift_JIS",), (b"EUC-JP",),
        (b"Big5",)]),
    "jdk.zipfs": ("the ZIP file system", None, [
        (b"java/nio/file/FileSystems", b"newFileSystem"), (b"jdk.nio.zipfs",), (b"jar:file:",)]),
    "jdk.accessibility": ("assistive technologies", None, [
        (b"com.sun.java.accessibility",), (b"com/sun/java/accessibility",)]),
}


def _entries(path):
    """(name, bytes) of the class files and service files of a JAR or a folder of classes."""
    wanted = lambda n: n.endswith(".class") or n.startswith("META-INF/services/")
    if os.path.isdir(path):
        count = 0
        for folder, dirs, files in os.walk(path):
            dirs.sort()
            for file in sorted(files):
                full = os.path.join(folder, file)
                rel = os.path.relpath(full, path).replace(os.sep, "/")
                if not wanted(rel) or count >= MAX_ENTRIES:
                    continue
                count += 1
                try:
                    with open(full, "rb") as f:
                        yield rel, f.read(MAX_ENTRY_BYTES)
                except OSError:
                    pass
        return
    try:
        with zipfile.ZipFile(path) as archive:
            for info in archive.infolist()[:MAX_ENTRIES]:
                if wanted(info.filename) and not info.is_dir():
                    with archive.open(info) as f:
                        yield info.filename, f.read(MAX_ENTRY_BYTES)
    except (OSError, zipfile.BadZipFile, RuntimeError, EOFError, zlib.error, NotImplementedError):
        return


def find(paths, modules, major):
    """{module: (why, first class that points to it)} for modules not among MODULES given."""
    wanting = {m: v for m, v in MODULES.items()
               if m not in modules and (v[1] is None or major <= v[1])}
    found = {}
    for path in paths:
        for name, data in _entries(path):
            text = data + name.encode("utf-8", "replace")
            for module, (why, _, groups) in list(wanting.items()):
                if any(all(s in text for s in group) for group in groups):
                    found[module] = (why, "%s in %s" % (name, os.path.basename(path)))
                    del wanting[module]
            if not wanting:
                return found
    return found


def note(paths, modules, major):
    for module, (why, where) in sorted(find(paths, modules, major).items()):
        progress.note("note: jdeps cannot see %s (%s), which %s points to; add it with "
                      "--add-modules +%s" % (module, why, where, module))
