"""Signing for distribution with codesign, inside out: a signature covers what it contains, so
the contents are signed first and the bundle last."""

import os
import shutil
import subprocess

from . import macho
from .errors import ToolError

FLAGS = ["--force", "--timestamp", "--options", "runtime"]


def check_available():
    if shutil.which("codesign") is None:
        raise ToolError("--sign needs codesign (macOS), which is not on PATH")


def _sign(identity, path, entitlements=None):
    args = ["codesign"] + FLAGS
    if entitlements:
        args += ["--entitlements", entitlements]
    args += ["--sign", identity, path]
    if subprocess.run(args, stdin=subprocess.DEVNULL).returncode != 0:
        raise ToolError("codesign failed on " + path)


def _regular_files(top):
    """Every regular file under TOP, following no link."""
    for folder, dirs, files in os.walk(top):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                yield path


def sign_bundle(bundle, name, identity, entitlements):
    contents = os.path.join(bundle, "Contents")
    home = os.path.join(contents, "runtime/Contents/Home")
    # The application's own native libraries need signatures as much as the runtime's.
    for top in (home, os.path.join(contents, "app")):
        for path in _regular_files(top):
            if macho.is_macho(path):
                _sign(identity, path)
    _sign(identity, os.path.join(contents, "runtime"))
    _sign(identity, os.path.join(contents, "MacOS", name), entitlements)
    # The bundle's signature lives in its main executable: it carries the entitlements again.
    _sign(identity, bundle, entitlements)
    verify = subprocess.run(["codesign", "--verify", "--deep", "--strict", bundle],
                            stdin=subprocess.DEVNULL)
    if verify.returncode != 0:
        raise ToolError("the signed bundle does not verify: " + bundle)
