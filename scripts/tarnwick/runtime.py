"""The Java runtime of a bundle: where its home is, whether the launcher can load it, its Java
version (from its `release` file), its copy in the bundle, or the runtime made for it from a JDK.

A runtime made from a JDK holds the modules given, or those jdeps finds the application's JARs to
use, and the JDK's default class-data archive (lib/server/classes.jsa), without which every start
parses and links the JDK's own classes afresh: jlink's --generate-cds-archive where it has that
plugin, bin/java -Xshare:dump otherwise. On Linux lib/libjli.so is also reachable under its macOS
name lib/libjli.dylib. The image is made in a temporary sibling of its folder and moved into place
when complete, so a failed run leaves any earlier image as it was."""

import glob
import os
import re
import shutil
import subprocess
import tempfile

from .assemble import TreeCopy
from .errors import ToolError, UsageError, warning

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
    from . import progress

    real = os.path.realpath(home)
    shown = progress.Counter("files")
    if shown.on:
        total = sum(len(files) for _, _, files in os.walk(real))
        copied = [0]

        def count():
            copied[0] += 1
            shown.update(copied[0], max(total, copied[0]))
    TreeCopy("runtime", skip_dangling=True, on_file=count if shown.on else None).copy(real, dest)
    shown.done()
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


# ---- A runtime made from a JDK (--jdk, scripts/make-runtime.sh) -------------------------------

JLINK_FLAGS = ["--strip-debug", "--no-header-files", "--no-man-pages"]

# jlink and jdeps on a large application take seconds; far more means something hangs.
TOOL_TIMEOUT = 600

_MODULE = re.compile(r"[^\W\d][\w$]*(\.[^\W\d][\w$]*)*")


def jdk_home(path):
    """The home of a JDK given as its home or as a macOS X.jdk bundle; it must have jlink."""
    if os.path.isfile(path):
        real = os.path.realpath(path)
        home = os.path.dirname(os.path.dirname(real))
        if os.path.basename(os.path.dirname(real)) == "bin" and os.path.isdir(
                os.path.join(home, "lib")):
            raise ToolError("--jdk takes a JDK home, not its program %s: give %s"
                            % (path, home))
    if not os.path.isdir(path):
        raise ToolError("JDK not found: %s" % path)
    parent = os.path.dirname(os.path.realpath(path))
    if os.path.basename(os.path.realpath(path)) == "bin" and os.path.isfile(
            os.path.join(path, "jlink")):
        raise ToolError("--jdk takes a JDK home, not its bin folder: give %s" % parent)
    home = path
    if not os.path.isdir(os.path.join(home, "bin")) and os.path.isdir(
            os.path.join(home, "Contents", "Home")):
        home = os.path.join(home, "Contents", "Home")
    for tool in ("jlink", "jdeps"):
        if not os.access(os.path.join(home, "bin", tool), os.X_OK):
            raise ToolError("no bin/%s in the JDK (a runtime image is no JDK): %s" % (tool, home))
    return home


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
        lines = [l.strip() for l in (result.stderr + result.stdout).splitlines() if l.strip()]
        # jlink says what is wrong first, then prints its stack trace.
        first = [l for l in lines if l.startswith("Error:")]
        reason = (first[0][len("Error:"):].strip() if first else lines[-1] if lines
                  else "exit code %d" % result.returncode)
        raise ToolError("%s failed: %s" % (what, reason))
    return result.stdout


def list_modules(home):
    """The names of the modules of the JDK at HOME; [] when its java cannot tell."""
    try:
        result = subprocess.run([os.path.join(home, "bin", "java"), "--list-modules"],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                errors="replace", timeout=TOOL_TIMEOUT)
    except (OSError, subprocess.TimeoutExpired):
        return []
    return [l.split("@")[0].strip() for l in result.stdout.splitlines() if l.strip()]


def _with_nearest_module(error, home):
    """jlink's "Module jdk.localdata not found", with the nearest module of the JDK."""
    found = re.search(r"Module (\S+) not found", str(error))
    if not found:
        return error
    import difflib

    close = difflib.get_close_matches(found.group(1), list_modules(home), n=1, cutoff=0.6)
    return ToolError("%s%s" % (error, "; did you mean %s?" % close[0] if close else ""))


def _jars(paths):
    """The JARs and class folders jdeps reads: a folder of JARs stands for its JARs."""
    found = []
    for path in paths:
        jars = sorted(os.path.join(path, n) for n in os.listdir(path)
                      if n.endswith(".jar")) if os.path.isdir(path) else []
        found += jars or [path]
    return found


def detect_modules(home, paths, version, module_path=()):
    """The JDK modules that jdeps finds the application's JARs and class folders (`paths`) and
    the modules on its `module_path` to use."""
    if not paths and not module_path:
        return ["java.base"]
    args = [os.path.join(home, "bin", "jdeps"), "--print-module-deps", "--ignore-missing-deps",
            "--multi-release", str(version)]
    if module_path:
        # As modules, so that their module-info counts and they may require each other; the
        # application's own modules are left out of what is printed.
        args += ["--module-path", os.pathsep.join(module_path), "--add-modules", "ALL-MODULE-PATH"]
    out = _run(args + _jars(paths), "jdeps")
    lines = [l.strip() for l in out.splitlines() if l.strip()]
    modules = lines[-1].split(",") if lines else []
    if not modules or not all(_MODULE.fullmatch(m) for m in modules):
        raise ToolError("jdeps printed no module list: %s" % (lines[-1] if lines else "nothing"))
    return modules


def choose_modules(home, add_modules, paths, version, module_path=()):
    """--add-modules LIST as given, or what jdeps finds (plus +LIST), without repeats."""
    extend, given = parse_modules(add_modules) if add_modules else (True, [])
    found = detect_modules(home, paths, version, module_path) if extend else []
    return list(dict.fromkeys(found + given))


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


def make_runtime(jlink, modules, output, options=()):
    """jlink's image of `modules` at `output` (see check_output), with the default class-data
    archive and lib/libjli.dylib; OPTIONS go to jlink after its own (--compress=zip-9)."""
    check_output(output)
    parent = os.path.dirname(os.path.abspath(output))
    os.makedirs(parent, exist_ok=True)
    work = tempfile.mkdtemp(prefix=".runtime-", dir=parent)
    try:
        image = os.path.join(work, "image")
        cds = ["--generate-cds-archive"] if has_cds_plugin(jlink) else []
        # The archive step lists the classes of modules left out of the image; only a failure
        # is shown.
        try:
            _run([jlink, "--add-modules", ",".join(modules)] + JLINK_FLAGS + list(options) + cds
                 + ["--output", image], "jlink")
        except ToolError as e:
            raise _with_nearest_module(e, os.path.dirname(os.path.dirname(jlink))) from None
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


def runtime_from_jdk(jdk, add_modules, app_paths, output, module_path=(), jlink_options=()):
    """The bundle's runtime for --jdk, of the modules that `app_paths` (JARs and class folders)
    and `module_path` use: returns (modules, size in bytes)."""
    home = jdk_home(jdk)
    modules = choose_modules(home, add_modules, app_paths, java_major(home), module_path)
    make_runtime(os.path.join(home, "bin", "jlink"), modules, output, jlink_options)
    return modules, tree_size(output)
