"""Signing for distribution with codesign, inside out: a signature covers what it contains, so
the contents are signed first and the bundle last."""

import os
import shutil
import subprocess

from . import macho, progress
from .errors import ToolError

FLAGS = ["--force", "--timestamp", "--options", "runtime"]
# seconds; --timestamp asks Apple's time-stamp server, which may not answer
CODESIGN_TIMEOUT = 600


def check_available():
    if shutil.which("codesign") is None:
        raise ToolError("--sign needs codesign (macOS), which is not on PATH")


def _sign(identity, path, entitlements=None):
    args = ["codesign"] + FLAGS
    if entitlements:
        args += ["--entitlements", entitlements]
    args += ["--sign", identity, path]
    try:
        done = subprocess.run(args, stdin=subprocess.DEVNULL, timeout=CODESIGN_TIMEOUT)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise ToolError("codesign failed on %s: %s" % (path, e))
    if done.returncode != 0:
        raise ToolError("codesign failed on " + path)


def _regular_files(top):
    """Every regular file under TOP, following no link."""
    for folder, dirs, files in os.walk(top):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                yield path


def sign_bundle(bundle, name, identity, entitlements, more_launchers=()):
    """Signs the bundle and every executable in it; MORE_LAUNCHERS are the names of launchers
    in Contents/MacOS besides NAME, which carry the entitlements as NAME does."""
    contents = os.path.join(bundle, "Contents")
    home = os.path.join(contents, "runtime/Contents/Home")
    # The application's own native libraries need signatures as much as the runtime's.
    code = [path for top in (home, os.path.join(contents, "app"))
            for path in _regular_files(top) if macho.is_macho(path)]
    # Files signed of the total, on a terminal: a runtime has hundreds, each a codesign run.
    shown = progress.Counter("files")
    total = len(code) + len(more_launchers) + 1
    for done, path in enumerate(code, 1):
        _sign(identity, path)
        shown.update(done, total)
    _sign(identity, os.path.join(contents, "runtime"))
    for done, launcher in enumerate(more_launchers, len(code) + 1):
        _sign(identity, os.path.join(contents, "MacOS", launcher), entitlements)
        shown.update(done, total)
    _sign(identity, os.path.join(contents, "MacOS", name), entitlements)
    shown.update(total, total)
    # The bundle's signature lives in its main executable: it carries the entitlements again.
    _sign(identity, bundle, entitlements)
    shown.done()
    try:
        verify = subprocess.run(["codesign", "--verify", "--deep", "--strict", bundle],
                                stdin=subprocess.DEVNULL, timeout=CODESIGN_TIMEOUT)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise ToolError("cannot verify the signed bundle %s: %s" % (bundle, e))
    if verify.returncode != 0:
        raise ToolError("the signed bundle does not verify: " + bundle)
