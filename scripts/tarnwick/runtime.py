"""The Java runtime of a bundle: where its home is, whether the launcher can load it, its Java
version (from its `release` file), and its copy in the bundle."""

import glob
import os
import re

from .assemble import TreeCopy
from .errors import ToolError, warning

JLI_NAMES = ("lib/libjli.dylib", "lib/libjli.so", "lib/jli/libjli.dylib")


def resolve_home(runtime):
    """The runtime's home: a macOS JDK bundle (X.jdk) keeps it in Contents/Home."""
    if not os.path.isdir(os.path.join(runtime, "lib")) and os.path.isdir(
            os.path.join(runtime, "Contents/Home")):
        return runtime.rstrip("/") + "/Contents/Home"
    return runtime


def check(runtime):
    """The home of the runtime given, once it holds a launcher library."""
    if not os.path.isdir(runtime):
        raise ToolError("runtime directory not found: " + runtime)
    home = resolve_home(runtime)
    if not any(os.path.exists(os.path.join(home, name)) for name in JLI_NAMES):
        raise ToolError("no lib/libjli.dylib or lib/libjli.so in runtime: " + home)
    return home


_VERSION = re.compile(r'^JAVA_VERSION="?([^"\n]*)"?\s*$', re.M)


def java_major(home):
    """The major Java version from HOME/release: JAVA_VERSION="25.0.3" gives 25, "1.8.0_402" 8."""
    path = os.path.join(home, "release")
    text = ""
    try:
        with open(path, "rb") as f:
            text = f.read(1 << 20).decode("utf-8", "replace")
    except OSError:
        pass
    found = _VERSION.search(text)
    version = found.group(1) if found else ""
    if version.startswith("1."):
        version = version[2:]
    digits = re.match(r"[0-9]+", version)
    if not digits:
        raise ToolError("cannot tell the runtime's Java version: no JAVA_VERSION in " + path)
    return int(digits.group(0))


def warn_without_default_archive(home):
    """Every start of a JVM without a default class-data archive beside it parses and links the
    JDK's own classes afresh."""
    for jvm in sorted(glob.glob(os.path.join(glob.escape(home), "lib/*/libjvm.so"))
                      + glob.glob(os.path.join(glob.escape(home), "lib/*/libjvm.dylib"))):
        archive = os.path.join(os.path.dirname(jvm), "classes.jsa")
        if not os.path.exists(archive):
            warning("runtime has no default class-data archive (%s); make it with jlink "
                    "--generate-cds-archive or bin/java -Xshare:dump" % archive)


def copy_into(home, dest):
    """Copies the runtime at HOME to DEST (the bundle's Contents/runtime/Contents/Home); the
    launcher library also gets its macOS name there."""
    TreeCopy("runtime").copy(os.path.realpath(home), dest)
    if not any(os.path.lexists(os.path.join(dest, n)) for n in ("lib/libjli.dylib",
                                                                 "lib/jli/libjli.dylib")):
        os.symlink("libjli.so", os.path.join(dest, "lib/libjli.dylib"))


def link_into(home, dest):
    """--link-runtime: DEST leads to the runtime at HOME, which stays untouched."""
    real = os.path.realpath(home)
    if any(os.path.exists(os.path.join(real, n)) for n in ("lib/libjli.dylib",
                                                            "lib/jli/libjli.dylib")):
        os.symlink(real, dest)
        return
    # Its top level mirrored with links, and lib with links to each entry plus libjli.dylib.
    os.makedirs(os.path.join(dest, "lib"))
    for entry in sorted(os.listdir(real)):
        if entry != "lib":
            os.symlink(os.path.join(real, entry), os.path.join(dest, entry))
    for entry in sorted(os.listdir(os.path.join(real, "lib"))):
        os.symlink(os.path.join(real, "lib", entry), os.path.join(dest, "lib", entry))
    os.symlink(os.path.join(real, "lib/libjli.so"), os.path.join(dest, "lib/libjli.dylib"))
