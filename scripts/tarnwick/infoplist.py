"""The bundle's Info.plist and PkgInfo, and the Info.plist that makes the runtime a signable
bundle. Every property list is written and merged with plistlib."""

import os
import plistlib
import shutil
import subprocess

from .errors import ToolError

MINIMUM_SYSTEM = "11.0"
# Set from the command line; an extra property list that changed them would make a bundle that
# does not start, or one that carries another identity.
OWN_KEYS = {"CFBundleExecutable": "--name", "CFBundleIdentifier": "--identifier"}
# Far above any Info.plist: what a list given may hold once written out. A binary property list
# names a value once and refers to it from many places, so 256 bytes of one can stand for 2^40
# values when written as XML.
MAX_FILE = 16 << 20
MAX_VALUES = 100000
MAX_TEXT = 16 << 20


def _oneline(text):
    return " ".join(str(text).split())


def load_extra(path):
    """The top-level dictionary of the property list at PATH, checked to be writable as XML."""
    if not os.path.isfile(path):
        raise ToolError("property list not found: " + path)
    try:
        with open(path, "rb") as f:
            data = f.read(MAX_FILE + 1)
        if len(data) > MAX_FILE:
            raise ToolError("the property list %s is larger than %d MiB" % (path, MAX_FILE >> 20))
        value = plistlib.loads(data)
    except ToolError:
        raise
    except Exception as e:  # plistlib raises what its parsers raise
        raise ToolError("not a property list: %s: %s" % (path, _oneline(e)))
    if not isinstance(value, dict):
        raise ToolError("the top level of %s is not a dictionary" % path)
    check_size(value, path)
    _dumps(value, path)
    for key, option in OWN_KEYS.items():
        if key in value:
            raise ToolError("%s sets %s, which %s sets; leave it out of the property list"
                            % (path, key, option))
    return value


def check_size(value, path):
    """Counts what VALUE holds, each value as often as it is written out, and stops at the
    bounds; without recursion, so that a deep list is no fault either."""
    values, text = 0, 0
    stack = [value]
    while stack:
        item = stack.pop()
        values += 1
        if isinstance(item, dict):
            stack.extend(item.keys())
            stack.extend(item.values())
        elif isinstance(item, list):
            stack.extend(item)
        elif isinstance(item, (str, bytes)):
            text += len(item)
        if values > MAX_VALUES or text > MAX_TEXT:
            raise ToolError("%s holds more than %d values or %d MiB of text once written out "
                            "(a binary property list may refer to one value from many places)"
                            % (path, MAX_VALUES, MAX_TEXT >> 20))


def _dumps(value, source):
    try:
        return plistlib.dumps(value, fmt=plistlib.FMT_XML, sort_keys=False)
    except Exception as e:  # such as an integer beyond 64 bits
        raise ToolError("%s holds a value that XML property lists cannot carry: %s"
                        % (source, _oneline(e)))


def app_plist(name, identifier, version, display_name, icon_file, category):
    info = {
        "CFBundleExecutable": name,
        "CFBundleIdentifier": identifier,
        "CFBundleName": name,
        "CFBundleDisplayName": display_name or name,
        "CFBundlePackageType": "APPL",
        "CFBundleShortVersionString": version,
        "CFBundleVersion": version,
        "CFBundleInfoDictionaryVersion": "6.0",
    }
    if icon_file:
        info["CFBundleIconFile"] = icon_file
    if category:
        info["LSApplicationCategoryType"] = category
    info["LSMinimumSystemVersion"] = MINIMUM_SYSTEM
    info["NSHighResolutionCapable"] = True
    info["NSSupportsAutomaticGraphicsSwitching"] = True
    return info


def runtime_plist(name, identifier, version):
    # codesign signs a folder only as a bundle, which an Info.plist makes of the runtime.
    return {
        "CFBundleIdentifier": identifier + ".runtime",
        "CFBundleName": name + " runtime",
        "CFBundlePackageType": "BNDL",
        "CFBundleShortVersionString": version,
        "CFBundleVersion": version,
        "CFBundleInfoDictionaryVersion": "6.0",
    }


def write(path, value, source="the generated Info.plist"):
    data = _dumps(value, source)
    with open(path, "wb") as f:
        f.write(data)


def write_pkginfo(contents):
    with open(os.path.join(contents, "PkgInfo"), "wb") as f:
        f.write(b"APPL????")


def lint(paths):
    """plutil's word on each property list, where there is a plutil (macOS)."""
    if shutil.which("plutil") is None:
        return
    for path in paths:
        done = subprocess.run(["plutil", "-lint", "-s", path], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            raise ToolError("plutil -lint rejects %s: %s" % (path, _oneline(
                done.stdout.decode("utf-8", "replace"))))
