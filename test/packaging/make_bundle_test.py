#!/usr/bin/env python3
"""scripts/make-bundle.sh as a packager runs it: the Info.plist and PkgInfo it writes, the bundle
it assembles around a real runtime, its errors, and the order and flags of its signing, seen
through a codesign stand-in that records its arguments."""

import argparse
import json
import os
import plistlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None  # --script, --launcher, --jlink, --source
NAME = "Notes"
IDENTIFIER = "com.example.notes"
SIGN_ID = "Developer ID Application: Example Ltd (AB12CD34EF)"
SIGN_FLAGS = ["--force", "--timestamp", "--options", "runtime"]

# An .icns file holding no images: the magic and the total length.
ICON = b"icns\x00\x00\x00\x08"

# Files planted in a runtime to see which ones signing takes for Mach-O, by content.
PLANTED = {
    "lib/libfake.dylib": (b"\xcf\xfa\xed\xfe\x0c\x00\x00\x01" + bytes(24), True),  # arm64
    "bin/fake-tool": (b"\xfe\xed\xfa\xcf\x00\x00\x00\x07" + bytes(24), True),  # big-endian
    "lib/universal": (b"\xca\xfe\xba\xbe\x00\x00\x00\x02" + bytes(24), True),  # two archs
    "lib/Old.class": (b"\xca\xfe\xba\xbe\x00\x00\x00\x3d" + bytes(24), False),  # Java 17 class
    "lib/libnotes.dylib": (b"not a library, whatever its name\n", False),
    "lib/short": (b"\xcf\xfa\xed", False),
}


def run(args, env=None):
    return subprocess.run([ARGS.script] + args, capture_output=True, text=True, env=env)


def typed(plist):
    """Each value with its type: True and 1 compare equal, <true/> and <integer> must not."""
    return {key: (type(value), value) for key, value in plist.items()}


def files_under(root):
    return sorted(
        os.path.relpath(os.path.join(d, f), root) for d, _, names in os.walk(root) for f in names
    )


class Prefix(str):
    """An expected error line of which only the start is fixed (the rest is Python's reason)."""


LINUX_ONLY = ("note: the bundle runs on Linux only: its launcher and runtime are Linux (ELF) "
              "files")


class MakeBundleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="make-bundle-test-")
        t = cls.tmp
        cls.runtime = os.path.join(t, "runtime")
        subprocess.run(
            [ARGS.jlink, "--add-modules", "java.base", "--strip-debug", "--no-header-files",
             "--no-man-pages", "--generate-cds-archive", "--output", cls.runtime],
            check=True)
        cls.config = os.path.join(t, "Notes.cfg")
        with open(cls.config, "w") as f:
            f.write("[Application]\napp.mainclass=notes.Main\n"
                    "[JavaOptions]\njava-options=-version\n")
        cls.icon = os.path.join(t, "Notes.icns")
        with open(cls.icon, "wb") as f:
            f.write(ICON)
        cls.extra_plist = {
            "NSCameraUsageDescription": 'Scans <notes> & "pages"',
            "CFBundleDocumentTypes": [
                {"CFBundleTypeName": "Note", "LSItemContentTypes": ["com.example.note"]}],
            "LSMinimumSystemVersion": "12.0",
            "NSHighResolutionCapable": False,
        }
        cls.extra = os.path.join(t, "extra.plist")
        with open(cls.extra, "wb") as f:
            plistlib.dump(cls.extra_plist, f)
        cls.entitlements = os.path.join(ARGS.source, "macosx/native/applauncher/entitlements.plist")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def setUp(self):
        self.out = tempfile.mkdtemp(dir=self.tmp)
        self.bundle = os.path.join(self.out, NAME + ".app")

    def base(self, name=NAME, runtime=None):
        return ["--name", name, "--launcher", ARGS.launcher, "--runtime", runtime or self.runtime,
                "--config", self.config, "--output", self.out, "--identifier", IDENTIFIER]

    def make(self, args, env=None):
        result = run(args, env)
        self.assertEqual((result.returncode, result.stderr), (0, ""), args)
        return result.stdout.rstrip("\n")

    def expected_plist(self, name=NAME):
        return {
            "CFBundleExecutable": name,
            "CFBundleIdentifier": IDENTIFIER,
            "CFBundleName": name,
            "CFBundleDisplayName": name,
            "CFBundlePackageType": "APPL",
            "CFBundleShortVersionString": "1.0",
            "CFBundleVersion": "1.0",
            "CFBundleInfoDictionaryVersion": "6.0",
            "LSMinimumSystemVersion": "11.0",
            "NSHighResolutionCapable": True,
            "NSSupportsAutomaticGraphicsSwitching": True,
        }

    def test_info_plist(self):
        tricky = 'Tom & Jerry\'s "<Notes>"'
        rows = [
            ("defaults", NAME, [], {}),
            ("every option, values with XML characters", NAME,
             ["--display-name", tricky, "--version", "2.10.3", "--icon", self.icon,
              "--category", "public.app-category.productivity"],
             {"CFBundleDisplayName": tricky, "CFBundleShortVersionString": "2.10.3",
              "CFBundleVersion": "2.10.3", "CFBundleIconFile": NAME + ".icns",
              "LSApplicationCategoryType": "public.app-category.productivity"}),
            ("a name with XML characters", "R&D <Notes>", [], {}),
            ("an extra property list merged, replacing generated keys", NAME,
             ["--plist-extra", self.extra], self.extra_plist),
        ]
        for label, name, extra, changes in rows:
            with self.subTest(label):
                bundle = os.path.join(self.out, name + ".app")
                self.assertEqual(self.make(self.base(name) + extra), bundle)
                with open(os.path.join(bundle, "Contents/Info.plist"), "rb") as f:
                    raw = f.read()
                self.assertTrue(raw.startswith(b'<?xml version="1.0" encoding="UTF-8"?>\n'))
                self.assertIn(b'<plist version="1.0">', raw)
                expected = self.expected_plist(name)
                expected.update(changes)
                self.assertEqual(typed(plistlib.loads(raw, fmt=plistlib.FMT_XML)), typed(expected))
                with open(os.path.join(bundle, "Contents/PkgInfo"), "rb") as f:
                    self.assertEqual(f.read(), b"APPL????")
                with open(os.path.join(bundle, "Contents/runtime/Contents/Info.plist"), "rb") as f:
                    runtime_plist = plistlib.load(f, fmt=plistlib.FMT_XML)
                self.assertEqual(runtime_plist["CFBundleIdentifier"], IDENTIFIER + ".runtime")
                self.assertEqual(runtime_plist["CFBundlePackageType"], "BNDL")
                icon = os.path.join(bundle, "Contents/Resources", name + ".icns")
                if "--icon" in extra:
                    with open(icon, "rb") as f:
                        self.assertEqual(f.read(), ICON)
                else:
                    self.assertFalse(os.path.exists(icon))
                self.assertTrue(os.access(os.path.join(bundle, "Contents/MacOS", name), os.X_OK))

    def test_bundle_launches_the_real_runtime(self):
        self.make(self.base())
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        env.pop("TARNWICK_DEBUG", None)
        launched = subprocess.run([os.path.join(self.bundle, "Contents/MacOS", NAME)],
                                  capture_output=True, text=True, env=env)
        self.assertEqual(launched.returncode, 0, launched.stderr)
        self.assertIn('version "', launched.stderr)

    def test_layout(self):
        jdk = os.path.join(self.tmp, "Fake.jdk")
        if not os.path.exists(jdk):
            os.makedirs(os.path.join(jdk, "Contents"))
            os.symlink(self.runtime, os.path.join(jdk, "Contents/Home"))
            os.symlink(self.runtime, os.path.join(self.tmp, "runtime-link"))
            os.makedirs(os.path.join(self.tmp, "docs/inner"))
        home = os.path.join(self.bundle, "Contents/runtime/Contents/Home")
        contents = os.path.join(self.bundle, "Contents")
        rows = [
            # A link to the runtime copied as a link would leave the bundle pointing outside.
            ("a runtime given as X.jdk takes its Contents/Home", self.base(runtime=jdk),
             lambda: self.assertTrue(os.path.isdir(home) and not os.path.islink(home))),
            ("a runtime reached through a link is copied, not linked",
             self.base(runtime=os.path.join(self.tmp, "runtime-link")),
             lambda: self.assertTrue(os.path.isfile(os.path.join(home, "lib/libjli.so"))
                                     and not os.path.islink(home))),
            ("an --app directory with a trailing slash stays a directory",
             self.base() + ["--app", os.path.join(self.tmp, "docs") + "/"],
             lambda: self.assertTrue(os.path.isdir(os.path.join(contents, "app/docs/inner")))),
            ("--no-plist writes neither Info.plist nor PkgInfo",
             self.base()[:-2] + ["--no-plist"],
             lambda: self.assertEqual(
                 [p for p in ("Info.plist", "PkgInfo", "Resources", "runtime/Contents/Info.plist")
                  if os.path.exists(os.path.join(contents, p))], [])),
        ]
        for label, args, check in rows:
            with self.subTest(label):
                self.make(args)
                check()
                self.assertTrue(os.path.isfile(os.path.join(contents, "app", NAME + ".cfg")))

    def test_errors(self):
        not_icns = os.path.join(self.tmp, "icon.png")
        broken = os.path.join(self.tmp, "broken.plist")
        array = os.path.join(self.tmp, "array.plist")
        with open(not_icns, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
        with open(broken, "w") as f:
            f.write("<plist><dict><key>a</key>")
        with open(array, "wb") as f:
            plistlib.dump(["a"], f)
        huge = os.path.join(self.tmp, "huge.plist")
        with open(huge, "w") as f:
            f.write('<plist version="1.0"><dict><key>n</key><integer>%d</integer></dict></plist>'
                    % 2**70)
        base = self.base()

        def without(option):
            i = base.index(option)
            return base[:i] + base[i + 2:]

        value_options = ["--name", "--launcher", "--runtime", "--config", "--output", "--app",
                         "--identifier", "--version", "--display-name", "--icon", "--category",
                         "--plist-extra", "--sign", "--entitlements"]
        rows = [(base + [o], 2, "missing value for " + o) for o in value_options]
        rows += [
            (base + ["--display-name", ""], 2, "missing value for --display-name"),
            (["--name", "--launcher", ARGS.launcher] + base[2:], 2, "missing value for --name"),
        ]
        hints = {"--runtime": ": give --jdk HOME or --runtime DIR",
                 "--config": ": give --main-jar FILE, --main-class CLASS or --main-module MODULE "
                             "(or --config FILE)"}
        rows += [(without(o), 2, "missing " + o + hints.get(o, ""))
                 for o in ["--name", "--launcher", "--runtime", "--config", "--output"]]
        rows += [
            (without("--identifier"), 2, "missing --identifier (or give --no-plist)"),
            (base + ["--frobnicate"], 2, "unknown argument: --frobnicate"),
            (base + ["stray"], 2, "unknown argument: stray"),
            (base + ["--identifier", "com.example/notes"], 2,
             "bad identifier (only A-Z a-z 0-9 . - allowed): com.example/notes"),
            (base + ["--identifier", "com.example notes"], 2,
             "bad identifier (only A-Z a-z 0-9 . - allowed): com.example notes"),
            (base + ["--identifier", "com.exämple"], 2,
             "bad identifier (only A-Z a-z 0-9 . - allowed): com.exämple"),
            (base + ["--name", "Notes.app"], 2, "--name takes the name without .app: Notes.app"),
            (base + ["--app", "/some/where/Notes.cfg"], 2,
             "--app /some/where/Notes.cfg would replace the configuration Notes.cfg;"
             " give it with --config"),
            (base + ["--display-name", "two\nlines"], 2, "control character in --display-name"),
            (without("--identifier") + ["--no-plist", "--icon", self.icon], 2,
             "--no-plist cannot go with --icon"),
            (without("--identifier") + ["--no-plist", "--sign", SIGN_ID], 2,
             "--sign needs the Info.plist that --no-plist leaves out"),
            (base + ["--link-runtime", "--sign", SIGN_ID], 2,
             "--sign cannot go with --link-runtime"),
            (base + ["--entitlements", self.entitlements], 2, "--entitlements needs --sign"),
            (base + ["--icon", not_icns], 1, "not a PNG file: " + not_icns),
            (base + ["--icon", not_icns + ".x"], 1, "icon not found: " + not_icns + ".x"),
            (base + ["--plist-extra", broken], 1, Prefix("not a property list: " + broken + ": ")),
            (base + ["--plist-extra", array], 1, "the top level of %s is not a dictionary" % array),
            (base + ["--plist-extra", huge], 1,
             "%s holds a value that XML property lists cannot carry: %d" % (huge, 2**70)),
            (base + ["--plist-extra", broken + ".x"], 1,
             "property list not found: " + broken + ".x"),
            (base + ["--sign", SIGN_ID, "--entitlements", broken + ".x"], 1,
             "entitlements file not found: " + broken + ".x"),
        ]
        for args, code, line in rows:
            with self.subTest(line):
                result = run(args)
                self.assertEqual(result.returncode, code)
                self.assertEqual(result.stdout, "")
                if isinstance(line, Prefix):
                    self.assertTrue(result.stderr.startswith("make-bundle.sh: " + line))
                    self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                else:
                    self.assertEqual(result.stderr, "make-bundle.sh: " + line + "\n")
                self.assertFalse(os.path.exists(self.bundle), "written before the checks passed")

    def test_refused_values(self):
        own = {}
        for key in ("CFBundleExecutable", "CFBundleIdentifier"):
            own[key] = os.path.join(self.tmp, key + ".plist")
            with open(own[key], "wb") as f:
                plistlib.dump({key: "Other", "NSCameraUsageDescription": "x"}, f)
        form = "--version takes one to three whole numbers separated by '.' (1, 1.2 or 1.2.3): "
        rows = [(["--version", v], 2, form + shown) for v, shown in [
            ("2.1 beta", "2.1 beta"), ("1.2.3.4", "1.2.3.4"), ("1.", "1."), (".1", ".1"),
            ("-1", "-1"), ("1..2", "1..2"), ("v1", "v1"), ("１", "１"), ("1\n2", "1\\x0a2")]]
        rows += [(["--plist-extra", path], 1,
                  "%s sets %s, which %s sets; leave it out of the property list"
                  % (path, key, option))
                 for key, path, option in [
                     ("CFBundleExecutable", own["CFBundleExecutable"], "--name"),
                     ("CFBundleIdentifier", own["CFBundleIdentifier"], "--identifier")]]
        for extra, code, line in rows:
            with self.subTest(extra):
                result = run(self.base() + extra)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (code, "", "make-bundle.sh: " + line + "\n"))
                self.assertFalse(os.path.exists(self.bundle))
        for version in ("7", "1.2", "0.0.10"):
            with self.subTest(version):
                self.make(self.base() + ["--version", version])
                with open(os.path.join(self.bundle, "Contents/Info.plist"), "rb") as f:
                    self.assertEqual(plistlib.load(f)["CFBundleVersion"], version)

    def test_phase_lines(self):
        phase = re.compile(r"\[(\d)/6\] (\w+)(: .+)? \.\.\. \d+\.\d s")
        rows = [([], []), (["--quiet"], []), (["--progress", "--quiet"], []),
                (["--progress"], ["inputs", "assemble", "runtime", "plist", "check", "install"])]
        for extra, phases in rows:
            with self.subTest(extra):
                result = run(self.base() + extra)
                self.assertEqual((result.returncode, result.stdout), (0, self.bundle + "\n"))
                lines = result.stderr.splitlines()
                # The launcher built here is a Linux one, which the last line says.
                if phases:
                    self.assertEqual(lines.pop(), LINUX_ONLY)
                matches = [phase.fullmatch(line) for line in lines]
                self.assertTrue(all(matches), lines)
                self.assertEqual([(int(m.group(1)), m.group(2)) for m in matches],
                                 list(enumerate(phases, 1)))

    def test_quiet_keeps_warnings_and_errors(self):
        """A warning of the tool's, check-bundle's findings and the error that ends the run are
        shown with --quiet and without; the phase lines only with --progress and never with
        --quiet."""
        runtime = os.path.join(self.tmp, "runtime-with-dangling-link")
        if not os.path.exists(runtime):
            shutil.copytree(self.runtime, runtime, symlinks=True)
            os.symlink("../nowhere/src.zip", os.path.join(runtime, "lib/src.zip"))
        warned = ("make-bundle.sh: warning: left out a dangling link in the runtime: "
                  "%s/lib/src.zip -> ../nowhere/src.zip" % runtime)
        broken = os.path.join(self.tmp, "Broken.cfg")
        with open(broken, "w") as f:
            f.write("[Application]\napp.classpath=$APPDIR/missing.jar\n")
        phase = re.compile(r"\[\d/6\] \w+(: .+)? \.\.\.( \d+\.\d s)?|\[3/6\] runtime: done, "
                           r"\d+\.\d s")
        for extra in ([], ["--quiet"], ["--progress", "--quiet"], ["--progress"]):
            shown = extra == ["--progress"]
            with self.subTest(extra):
                result = run(self.base(runtime=runtime) + extra)
                self.assertEqual((result.returncode, result.stdout), (0, self.bundle + "\n"))
                lines = result.stderr.splitlines()
                self.assertEqual([l for l in lines if not phase.fullmatch(l)],
                                 [warned] + ([LINUX_ONLY] if shown else []))
                self.assertEqual(sum(bool(phase.fullmatch(l)) for l in lines), 7 if shown else 0)
            with self.subTest(extra, what="errors"):
                args = self.base() + extra
                args[args.index("--config") + 1] = broken
                result = run(args)
                self.assertEqual((result.returncode, result.stdout), (1, ""))
                lines = [l for l in result.stderr.splitlines() if not phase.fullmatch(l)]
                self.assertRegex(lines[0], r"^%s/Contents/app/%s\.cfg(:\d+)?: error: " % (
                    re.escape(self.bundle), NAME))
                self.assertEqual(lines[-1], "make-bundle.sh: the bundle has errors; it was not "
                                 "put in place: " + self.bundle)

    def standin_env(self, fail_verify=False):
        bindir = os.path.join(self.tmp, "bin")
        if not os.path.exists(bindir):
            os.makedirs(bindir)
            with open(os.path.join(bindir, "codesign"), "w") as f:
                f.write("#!" + sys.executable + "\n" + CODESIGN_STANDIN)
            os.chmod(os.path.join(bindir, "codesign"), 0o755)
        self.log = os.path.join(self.out, "codesign.log")
        env = dict(os.environ, PATH=bindir + os.pathsep + os.environ["PATH"],
                   CODESIGN_LOG=self.log, CODESIGN_WATCH=self.bundle)
        if fail_verify:
            env["CODESIGN_FAIL_VERIFY"] = "1"
        return env

    def calls(self):
        """The calls, each path in the staging folder (.tarnwick-*, where the bundle is signed
        before it is put in place) named where the bundle goes."""
        with open(self.log) as f:
            calls = [json.loads(line) for line in f]
        for c in calls:
            c["argv"] = [re.sub(r"/\.tarnwick-[^/]+(?=/)", "", a) for a in c["argv"]]
        return calls

    def test_signing_inside_out(self):
        runtime = os.path.join(self.tmp, "planted-runtime")
        if not os.path.exists(runtime):
            shutil.copytree(self.runtime, runtime, symlinks=True)
            for path, (content, _) in PLANTED.items():
                with open(os.path.join(runtime, path), "wb") as f:
                    f.write(content)
            native = os.path.join(self.tmp, "native")
            os.makedirs(native)
            with open(os.path.join(native, "libnotes.dylib"), "wb") as f:
                f.write(PLANTED["lib/libfake.dylib"][0])
            with open(os.path.join(native, "notes.jar"), "wb") as f:
                f.write(b"PK\x03\x04")
        home = os.path.join(self.bundle, "Contents/runtime/Contents/Home")
        macho = sorted([os.path.join(home, p) for p, (_, is_macho) in PLANTED.items() if is_macho]
                       + [os.path.join(self.bundle, "Contents/app/native/libnotes.dylib")])
        own = os.path.join(self.tmp, "own-entitlements.plist")
        shutil.copy(self.entitlements, own)
        rows = [("the repository's entitlements", [], self.entitlements),
                ("entitlements given", ["--entitlements", own], own)]
        for label, extra, entitlements in rows:
            with self.subTest(label):
                args = self.base(runtime=runtime) + ["--icon", self.icon, "--sign", SIGN_ID,
                                                     "--app", os.path.join(self.tmp, "native")]
                args += extra
                self.make(args, self.standin_env())
                calls = self.calls()
                argvs = [c["argv"] for c in calls]
                n = len(macho)
                self.assertEqual(sorted(a[-1] for a in argvs[:n]), macho)
                for argv in argvs[:n]:
                    self.assertEqual(argv[:-1], SIGN_FLAGS + ["--sign", SIGN_ID])
                ent = os.path.realpath(entitlements)
                for a in argvs[n + 1:n + 3]:
                    if len(a) > 5 and a[4] == "--entitlements":
                        a[5] = os.path.realpath(a[5])
                self.assertEqual(argvs[n:], [
                    SIGN_FLAGS + ["--sign", SIGN_ID, os.path.join(self.bundle, "Contents/runtime")],
                    SIGN_FLAGS + ["--entitlements", ent, "--sign", SIGN_ID,
                                  os.path.join(self.bundle, "Contents/MacOS", NAME)],
                    SIGN_FLAGS + ["--entitlements", ent, "--sign", SIGN_ID, self.bundle],
                    ["--verify", "--deep", "--strict", self.bundle],
                ])
                # Signing comes last: the bundle is complete at the first call and stays so.
                final = files_under(self.bundle)
                self.assertIn("Contents/Info.plist", final)
                self.assertIn("Contents/app/Notes.cfg", final)
                for c in calls:
                    self.assertEqual(c["files"], final)
                shutil.rmtree(self.out)
                os.makedirs(self.out)

    def test_signing_more_launchers(self):
        tool = os.path.join(self.bundle, "Contents/MacOS/Tool")
        self.make(self.base() + ["--sign", SIGN_ID, "--add-launcher", "Tool=" + self.config],
                  self.standin_env())
        ent = os.path.realpath(self.entitlements)
        argvs = [c["argv"] for c in self.calls()]
        for a in argvs:
            if len(a) > 5 and a[4] == "--entitlements":
                a[5] = os.path.realpath(a[5])
        # Each launcher carries the entitlements; the main one, which holds the bundle's
        # signature, is signed last before the bundle.
        self.assertEqual(argvs[-4:-1], [
            SIGN_FLAGS + ["--entitlements", ent, "--sign", SIGN_ID, tool],
            SIGN_FLAGS + ["--entitlements", ent, "--sign", SIGN_ID,
                          os.path.join(self.bundle, "Contents/MacOS", NAME)],
            SIGN_FLAGS + ["--entitlements", ent, "--sign", SIGN_ID, self.bundle]])

    def test_signing_failures(self):
        args = self.base() + ["--sign", SIGN_ID]
        result = run(args, self.standin_env(fail_verify=True))
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.endswith(
            "make-bundle.sh: the signed bundle does not verify: %s\n" % self.bundle))
        # A bundle that failed a phase never takes the place of the one there.
        self.assertFalse(os.path.exists(self.bundle))
        if shutil.which("codesign") is None:
            result = run(args)
            self.assertEqual((result.returncode, result.stderr), (
                1, "make-bundle.sh: --sign needs codesign (macOS), which is not on PATH\n"))
            self.assertFalse(os.path.exists(self.bundle))


CODESIGN_STANDIN = r'''
# Records its arguments and the bundle's files at the time of the call; succeeds, except a
# --verify when CODESIGN_FAIL_VERIFY is set.
import json, os, sys
import glob
watch = os.environ["CODESIGN_WATCH"]
# The bundle is signed in its staging folder, before it takes its place.
watch = (glob.glob(os.path.join(os.path.dirname(watch), ".tarnwick-*", os.path.basename(watch)))
         or [watch])[0]
files = sorted(os.path.relpath(os.path.join(d, f), watch) for d, _, names in os.walk(watch)
               for f in names)
with open(os.environ["CODESIGN_LOG"], "a") as log:
    log.write(json.dumps({"argv": sys.argv[1:], "files": files}) + "\n")
if "--verify" in sys.argv and os.environ.get("CODESIGN_FAIL_VERIFY"):
    sys.stderr.write("stand-in: verification failed\n")
    sys.exit(1)
'''


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--script", "--launcher", "--jlink", "--source"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
