"""Signing a bundle without codesign, inside out as codesign does: every Mach-O file of the
runtime and of Contents/app, the launchers besides the main one, then the seal of the bundle's
files (Contents/_CodeSignature/CodeResources) and last the main executable, whose signature binds
the Info.plist and the seal."""

import hashlib
import os
import plistlib
import re

from . import infoplist, machosign, progress
from .errors import ToolError
from .machosign import cdhash, cdhash_requirement, designated_requirement
from .macho import is_macho

# The rules Apple's tools write for an application: "rules" for the old seal (hashes of
# Resources only), "rules2" for the current one, weights deciding between rules that match.
RULES = {
    "^Resources/": True,
    "^Resources/.*\\.lproj/": {"optional": True, "weight": 1000.0},
    "^Resources/.*\\.lproj/locversion.plist$": {"omit": True, "weight": 1100.0},
    "^Resources/Base\\.lproj/": {"weight": 1010.0},
    "^version.plist$": True,
}
RULES2 = {
    ".*\\.dSYM($|/)": {"weight": 11.0},
    "^(.*/)?\\.DS_Store$": {"omit": True, "weight": 2000.0},
    "^(Frameworks|SharedFrameworks|PlugIns|Plug-ins|XPCServices|Helpers|MacOS|Library/"
    "(Automator|Spotlight|LoginItems))/": {"nested": True, "weight": 10.0},
    "^.*": True,
    "^Info\\.plist$": {"omit": True, "weight": 20.0},
    "^PkgInfo$": {"omit": True, "weight": 20.0},
    "^Resources/": {"weight": 20.0},
    "^Resources/.*\\.lproj/": {"optional": True, "weight": 1000.0},
    "^Resources/.*\\.lproj/locversion.plist$": {"omit": True, "weight": 1100.0},
    "^Resources/Base\\.lproj/": {"weight": 1010.0},
    "^[^/]+$": {"nested": True, "weight": 10.0},
    "^embedded\\.provisionprofile$": {"weight": 20.0},
    "^version\\.plist$": {"weight": 20.0},
}


def _rule(rules, path):
    """The properties of the heaviest rule that matches PATH, or None."""
    best, best_weight = None, -1.0
    for pattern, value in rules.items():
        if re.search(pattern, path):
            props = value if isinstance(value, dict) else {}
            weight = props.get("weight", 1.0)
            if weight > best_weight:
                best, best_weight = props, weight
    return best


def _regular_files(top):
    """Every regular file under TOP, following no link, in a fixed order."""
    for folder, dirs, files in os.walk(top):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                yield path


def identifier_of(path):
    """A file's identifier where no Info.plist names it: its name without the extension, as
    codesign makes it (libjli.dylib: libjli)."""
    name = os.path.basename(path)
    stem = name.split(".")[0]
    return stem or name


class NestedCode:
    """What the seal records of a signed file inside it: its cdhash and designated requirement."""

    def __init__(self, code_directories, identifier, team_id):
        self.cdhash = cdhash(code_directories[0])
        _, text = designated_requirement(identifier, team_id)
        self.requirement = text or cdhash_requirement(self.cdhash)


def sign_file(path, signer, identifier=None, entitlements=None, **more):
    identifier = identifier or identifier_of(path)
    cds = machosign.sign_file(path, identifier, signer, entitlements, **more)
    return NestedCode(cds, identifier, signer.team_id)


def jar_signer(signer):
    """SIGN for jarsign.sign_jars: a library inside a JAR, no entitlements."""

    def sign(path):
        sign_file(path, signer)

    return sign


def seal(contents, main, nested):
    """The CodeResources of the bundle whose Contents folder is CONTENTS: every file but the
    main executable MAIN (relative) and the seal itself; NESTED maps relative paths of signed
    code in nested places to their NestedCode."""
    files, files2 = {}, {}
    for folder, dirs, names in os.walk(contents):
        dirs.sort()
        rel_folder = os.path.relpath(folder, contents)
        if rel_folder == ".":
            dirs[:] = [d for d in dirs if d != "_CodeSignature"]
        for name in sorted(names) + sorted(d for d in dirs
                                            if os.path.islink(os.path.join(folder, d))):
            path = os.path.join(folder, name)
            rel = os.path.normpath(os.path.join(rel_folder, name))
            if rel == main:
                continue
            rule2 = _rule(RULES2, rel)
            if rule2 is not None and not rule2.get("omit"):
                entry = _entry(path, rel, rule2, nested)
                if entry is not None:
                    files2[rel] = entry
            rule = _rule(RULES, rel)
            if rule is not None and not rule.get("omit") and not os.path.islink(path):
                digest = _digest(path, hashlib.sha1)
                files[rel] = {"hash": digest, "optional": True} if rule.get("optional") \
                    else digest
    return plistlib.dumps({"files": files, "files2": files2, "rules": RULES, "rules2": RULES2})


def _digest(path, kind):
    h = kind()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.digest()


def _entry(path, rel, rule, nested):
    if os.path.islink(path):
        return {"symlink": os.readlink(path)}
    if not os.path.isfile(path):
        return None
    if rule.get("nested") and rel in nested:
        code = nested[rel]
        return {"cdhash": code.cdhash, "requirement": code.requirement}
    if rule.get("nested") and is_macho(path):
        raise ToolError("%s: code in a nested place that was not signed" % path)
    # SHA-256 only, as Apple's tools write the current seal (the old one keeps SHA-1).
    entry = {"hash2": _digest(path, hashlib.sha256)}
    if rule.get("optional"):
        entry["optional"] = True
    return entry


def sign_bundle(bundle, name, signer, entitlements, more_launchers=()):
    """Signs BUNDLE and every Mach-O file in it; returns the main executable's cdhash."""
    contents = os.path.join(bundle, "Contents")
    with open(entitlements, "rb") as f:
        entitlement_bytes = f.read(infoplist.MAX_FILE + 1)
    if len(entitlement_bytes) > infoplist.MAX_FILE:
        raise ToolError("the entitlements %s are larger than %d MiB"
                        % (entitlements, infoplist.MAX_FILE >> 20))
    info_path = os.path.join(contents, "Info.plist")
    with open(info_path, "rb") as f:
        info = f.read()
    try:
        identifier = plistlib.loads(info)["CFBundleIdentifier"]
    except Exception:
        raise ToolError("%s: no CFBundleIdentifier to sign the bundle with" % info_path)
    code = [path for top in (os.path.join(contents, "runtime"), os.path.join(contents, "app"))
            for path in _regular_files(top) if is_macho(path)]
    # Files signed of the total, on a terminal: a runtime has hundreds.
    shown = progress.Counter("files")
    total = len(code) + len(more_launchers) + 1
    for done, path in enumerate(code, 1):
        sign_file(path, signer)
        shown.update(done, total)
    nested = {}
    for done, launcher in enumerate(more_launchers, len(code) + 1):
        rel = os.path.join("MacOS", launcher)
        nested[rel] = sign_file(os.path.join(contents, rel), signer,
                                identifier + "." + launcher, entitlement_bytes)
        shown.update(done, total)
    main = os.path.join("MacOS", name)
    seal_dir = os.path.join(contents, "_CodeSignature")
    os.makedirs(seal_dir, exist_ok=True)
    resources = seal(contents, main, nested)
    with open(os.path.join(seal_dir, "CodeResources"), "wb") as f:
        f.write(resources)
    signed = sign_file(os.path.join(contents, main), signer, identifier, entitlement_bytes,
                       info_plist=info, resources=resources)
    shown.update(total, total)
    shown.done()
    return signed.cdhash

