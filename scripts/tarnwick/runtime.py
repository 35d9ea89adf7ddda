"""The bundle's Java runtime made from a JDK: its modules (given, or found by jdeps) and jlink.

A runtime made here carries the JDK's default class-data archive (lib/server/classes.jsa), without
which every start parses and links the JDK's own classes afresh: jlink's --generate-cds-archive
where it has that plugin, bin/java -Xshare:dump otherwise. On Linux lib/libjli.so is also reachable
under its macOS name lib/libjli.dylib. The image is made in a temporary sibling of its folder and
moved into place when complete, so a failed run leaves any earlier image as it was.
"""

import os
import re
import shutil
import subprocess
import tempfile

from .errors import ToolError, UsageError

JLINK_FLAGS = ["--strip-debug", "--no-header-files", "--no-man-pages"]

# jlink and jdeps on a large application take seconds; far more means something hangs.
TOOL_TIMEOUT = 600

_MODULE = re.compile(r"[^\W\d][\w$]*(\.[^\W\d][\w$]*)*")


def jdk_home(path):
    """The home of a JDK given as its home or as a macOS X.jdk bundle; it must have jlink."""
    if not os.path.isdir(path):
        raise ToolError("JDK not found: %s" % path)
    home = path
    if not os.path.isdir(os.path.join(home, "bin")) and os.path.isdir(
            os.path.join(home, "Contents", "Home")):
        home = os.path.join(home, "Contents", "Home")
    for tool in ("jlink", "jdeps"):
        if not os.access(os.path.join(home, "bin", tool), os.X_OK):
            raise ToolError("no bin/%s in the JDK (a runtime image is no JDK): %s" % (tool, home))
    return home


def release_major(home):
    """The feature version (17, 25) in the `release` file of a JDK or runtime image."""
    try:
        with open(os.path.join(home, "release"), encoding="utf-8", errors="replace") as f:
            text = f.read(1 << 20)
    except OSError as e:
        raise ToolError("cannot read the Java version of %s: %s" % (home, e.strerror))
    match = re.search(r'^JAVA_VERSION="(\d+)', text, re.M)
    if not match:
        raise ToolError("no JAVA_VERSION in %s" % os.path.join(home, "release"))
    return int(match.group(1))


def parse_modules(text, option="--add-modules"):
    """`--add-modules` LIST or +LIST: (whether to add to what jdeps finds, the module names)."""
    extend = text.startswith("+")
    names = text[1:] if extend else text
    modules = names.split(",")
    for module in modules:
        if not _MODULE.fullmatch(module):
            raise UsageError("%s takes module names separated by ',': %s" % (option, text))
    return extend, modules


def _run(args, what):
    try:
        result = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                errors="replace", timeout=TOOL_TIMEOUT)
    except OSError as e:
        raise ToolError("cannot run %s: %s" % (args[0], e.strerror))
    except subprocess.TimeoutExpired:
        raise ToolError("%s did not end within %d s" % (what, TOOL_TIMEOUT))
    if result.returncode != 0:
        lines = [l for l in (result.stderr + result.stdout).splitlines() if l.strip()]
        raise ToolError("%s failed: %s" % (what, lines[-1].strip() if lines else
                                            "exit code %d" % result.returncode))
    return result.stdout


def _jars(paths):
    """The JARs and class folders jdeps reads: a folder of JARs stands for its JARs."""
    found = []
    for path in paths:
        jars = sorted(os.path.join(path, n) for n in os.listdir(path)
                      if n.endswith(".jar")) if os.path.isdir(path) else []
        found += jars or [path]
    return found


def detect_modules(home, paths, version):
    """The JDK modules that jdeps finds the application's JARs and class folders to use."""
    if not paths:
        return ["java.base"]
    out = _run([os.path.join(home, "bin", "jdeps"), "--print-module-deps", "--ignore-missing-deps",
                "--multi-release", str(version)] + _jars(paths), "jdeps")
    lines = [l.strip() for l in out.splitlines() if l.strip()]
    modules = lines[-1].split(",") if lines else []
    if not modules or not all(_MODULE.fullmatch(m) for m in modules):
        raise ToolError("jdeps printed no module list: %s" % (lines[-1] if lines else "nothing"))
    return modules


def choose_modules(home, add_modules, paths, version):
    """--add-modules LIST as given, or what jdeps finds (plus +LIST), without repeats."""
    extend, given = parse_modules(add_modules) if add_modules else (True, [])
    modules = (detect_modules(home, paths, version) if extend else []) + given
    return list(dict.fromkeys(modules))


def is_runtime_image(path):
    """Whether a folder is a runtime image, as jlink makes them (release file, lib/modules)."""
    return (os.path.isfile(os.path.join(path, "release"))
            and os.path.isfile(os.path.join(path, "lib", "modules")))


def check_output(output):
    """An output folder the runtime may take: absent, empty, or an earlier runtime image."""
    if os.path.islink(output) or (os.path.lexists(output) and not os.path.isdir(output)):
        raise ToolError("not a folder: %s" % output)
    if os.path.isdir(output) and os.listdir(output) and not is_runtime_image(output):
        raise ToolError("%s is not empty and not a runtime image; not replacing it" % output)


def has_cds_plugin(jlink):
    try:
        result = subprocess.run([jlink, "--list-plugins"], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, errors="replace",
                                timeout=TOOL_TIMEOUT)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return "--generate-cds-archive" in result.stdout


def make_runtime(jlink, modules, output):
    """jlink's image of `modules` at `output` (see check_output), with the default class-data
    archive and lib/libjli.dylib."""
    check_output(output)
    parent = os.path.dirname(os.path.abspath(output))
    os.makedirs(parent, exist_ok=True)
    work = tempfile.mkdtemp(prefix=".runtime-", dir=parent)
    try:
        image = os.path.join(work, "image")
        cds = ["--generate-cds-archive"] if has_cds_plugin(jlink) else []
        # The archive step lists the classes of modules left out of the image; only a failure
        # is shown.
        _run([jlink, "--add-modules", ",".join(modules)] + JLINK_FLAGS + cds
             + ["--output", image], "jlink")
        lib = os.path.join(image, "lib")
        if not any(os.path.isfile(os.path.join(lib, d, "classes.jsa"))
                   for d in os.listdir(lib) if os.path.isdir(os.path.join(lib, d))):
            _run([os.path.join(image, "bin", "java"), "-Xshare:dump"], "java -Xshare:dump")
        if (not os.path.lexists(os.path.join(lib, "libjli.dylib"))
                and os.path.exists(os.path.join(lib, "libjli.so"))):
            os.symlink("libjli.so", os.path.join(lib, "libjli.dylib"))
        # Checked again: the folder may have changed while jlink ran.
        check_output(output)
        if os.path.isdir(output):
            old = os.path.join(work, "old")
            os.rename(output, old)
        os.rename(image, output)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return output


def tree_size(path):
    """Bytes of the files under `path`, links not followed."""
    total = 0
    for folder, _, names in os.walk(path):
        for name in names:
            total += os.lstat(os.path.join(folder, name)).st_size
    return total


def runtime_from_jdk(jdk, add_modules, app_paths, output):
    """The bundle's runtime for --jdk: returns (modules, size in bytes)."""
    home = jdk_home(jdk)
    modules = choose_modules(home, add_modules, app_paths, release_major(home))
    make_runtime(os.path.join(home, "bin", "jlink"), modules, output)
    return modules, tree_size(output)
