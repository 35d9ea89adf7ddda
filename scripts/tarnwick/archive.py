"""The finished bundle as a download: a zip that Archive Utility and `ditto -x -k` unpack to a
launchable app, and on macOS a disk image with an /Applications link beside the app."""

import os
import shutil
import stat
import subprocess
import sys
import time
import zipfile

from . import assemble, runlock
from .errors import ToolError

TOOL_TIMEOUT = 1800  # seconds; a disk image of a large runtime takes a while to compress
# Zip timestamps start in 1980.
ZIP_EPOCH = time.mktime((1980, 1, 1, 0, 0, 0, 0, 0, -1))
UNIX = 3  # the "made by" system whose external attributes carry st_mode


def on_macos():
    """Whether the macOS tools (ditto, hdiutil) are to be used. TARNWICK_TEST_PRETEND_MACOS is
    for the tests alone: they run those tools' stand-ins on Linux."""
    return sys.platform == "darwin" or os.environ.get("TARNWICK_TEST_PRETEND_MACOS") == "1"


def run_tool(argv, what, timeout=TOOL_TIMEOUT):
    """Runs ARGV, its output collected; a tool that is missing, fails or hangs is one line."""
    try:
        result = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=timeout)
    except FileNotFoundError:
        raise ToolError("%s needs %s, which is not on PATH" % (what, argv[0])) from None
    except subprocess.TimeoutExpired:
        raise ToolError("%s did not finish within %d s" % (" ".join(argv[:2]), timeout)) from None
    except OSError as e:
        raise ToolError("%s could not run %s: %s" % (what, argv[0], e.strerror)) from None
    return result


def tool_output(output):
    """A tool's output as one line for an error message."""
    if isinstance(output, bytes):
        output = output.decode("utf-8", "replace")
    text = " ".join(str(output).split())
    return text if len(text) <= 400 else text[:400] + "..."


def check_outside(bundle, path, option):
    """An archive written inside the bundle would change what was signed."""
    bundle = os.path.realpath(bundle)
    where = os.path.realpath(os.path.dirname(os.path.abspath(path)))
    if where == bundle or where.startswith(bundle + os.sep):
        raise ToolError("%s %s lies inside the bundle" % (option, path))


def _zip_info(arcname, st):
    info = zipfile.ZipInfo(arcname, time.localtime(max(st.st_mtime, ZIP_EPOCH))[:6])
    info.create_system = UNIX
    info.external_attr = (st.st_mode & 0xFFFF) << 16
    return info


def write_zip(bundle, zip_path):
    """Writes BUNDLE (its folder included) to ZIP_PATH with Python's zipfile: symbolic links as
    links (their target as the entry's data, S_IFLNK in the mode) and every Unix mode kept, so
    that the launcher stays executable and the runtime's links stay links."""
    parent = os.path.dirname(os.path.abspath(bundle))
    # Written beside its place under a name of its own, then renamed: an existing zip is
    # replaced only by a complete one.
    fd, partial = runlock.make_temp("." + os.path.basename(zip_path) + ".", ".partial",
                                    os.path.dirname(os.path.abspath(zip_path)), is_dir=False)
    path = bundle
    try:
        with os.fdopen(fd, "wb") as out, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED,
                                                         allowZip64=True) as z:
            for folder, dirs, files in os.walk(bundle):
                dirs.sort()
                rel = os.path.relpath(folder, parent)
                z.writestr(_zip_info(rel + "/", os.lstat(folder)), b"")
                # os.walk lists links to folders among the folders; they are links here.
                for name in sorted(files + [d for d in dirs if os.path.islink(
                        os.path.join(folder, d))]):
                    path = os.path.join(folder, name)
                    st = os.lstat(path)
                    info = _zip_info(os.path.join(rel, name), st)
                    if stat.S_ISLNK(st.st_mode):
                        z.writestr(info, os.fsencode(os.readlink(path)), zipfile.ZIP_STORED)
                    elif stat.S_ISREG(st.st_mode):
                        info.compress_type = zipfile.ZIP_DEFLATED
                        info.file_size = st.st_size  # decides whether the entry needs zip64
                        with open(path, "rb") as src, z.open(info, "w") as dst:
                            shutil.copyfileobj(src, dst, 1 << 20)
                    else:
                        raise ToolError("neither a file, a folder nor a link: " + path)
        # mkstemp's file is the owner's alone; a zip is made as any other file is.
        os.chmod(partial, 0o666 & ~assemble.UMASK)
        os.replace(partial, zip_path)
    except UnicodeEncodeError:
        raise ToolError("cannot zip a name that is not UTF-8: " + ascii(path)) from None
    except OSError as e:
        raise ToolError("could not zip %s: %s: %s" % (bundle, e.filename or zip_path,
                                                      e.strerror or e)) from None
    finally:
        if os.path.lexists(partial):
            os.remove(partial)


def make_zip(bundle, zip_path):
    """The bundle as a zip: through ditto on macOS, which keeps extended attributes and
    resource forks as Archive Utility expects them; with zipfile elsewhere."""
    check_outside(bundle, zip_path, "--zip")
    if not on_macos():
        write_zip(bundle, zip_path)
        return
    result = run_tool(["ditto", "-c", "-k", "--sequesterRsrc", "--keepParent", bundle, zip_path],
                      "--zip")
    if result.returncode != 0:
        raise ToolError("ditto could not zip %s: %s" % (bundle, tool_output(result.stderr)))


def check_dmg(dmg_path):
    """--dmg needs hdiutil, which only macOS has."""
    if not on_macos():
        raise ToolError("--dmg needs macOS (hdiutil): " + dmg_path)


def make_dmg(bundle, dmg_path, volume_name, sign=None):
    """A compressed disk image of BUNDLE beside a link to /Applications, so that the app is
    installed by dragging it onto the link; signed through SIGN (a function that signs a file
    in place) when given."""
    check_dmg(dmg_path)
    check_outside(bundle, dmg_path, "--dmg")
    staging = runlock.make_temp(".tarnwick-dmg-",
                                folder=os.path.dirname(os.path.abspath(dmg_path)))
    try:
        copied = os.path.join(staging, os.path.basename(os.path.normpath(bundle)))
        # ditto keeps what a signature covers (extended attributes, links) as it is.
        result = run_tool(["ditto", bundle, copied], "--dmg")
        if result.returncode != 0:
            raise ToolError("ditto could not copy %s: %s" % (bundle, tool_output(result.stderr)))
        os.symlink("/Applications", os.path.join(staging, "Applications"))
        result = run_tool(["hdiutil", "create", "-volname", volume_name, "-srcfolder", staging,
                           "-format", "UDZO", "-ov", dmg_path], "--dmg")
        if result.returncode != 0:
            raise ToolError("hdiutil could not make %s: %s"
                            % (dmg_path, tool_output(result.stderr)))
    finally:
        # rmtree removes the /Applications link itself, never what it points to.
        shutil.rmtree(staging)
    if sign:
        sign(dmg_path)


def dmg_signer(identity):
    """SIGN for make_dmg: a disk image takes a plain signature (the hardened runtime is for
    code); the secure timestamp is what notarization asks of every signature."""

    def sign(path):
        result = run_tool(["codesign", "--force", "--timestamp", "--sign", identity, path],
                          "--sign")
        if result.returncode != 0:
            raise ToolError("codesign failed on %s: %s" % (
                path, tool_output(result.stdout + result.stderr)))

    return sign
