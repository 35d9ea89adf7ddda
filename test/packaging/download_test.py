#!/usr/bin/env python3
"""The finished bundle as a download and its notarization: a zip written on Linux that unpacks
to a bundle that launches (real launcher, real runtime), passes check-bundle and keeps every
link and mode; the disk image and the notary's answers through recording stand-ins for the
macOS tools (macos_standins.py). The notarization preflight that finds an unsigned library is the
real check-bundle's."""

import argparse
import contextlib
import hashlib
import io
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
import zipfile

import macos_standins as standins

ARGS = None  # --script, --scripts, --launcher, --checker, --jlink
NAME = "Notes"
SIGN_ID = "Developer ID Application: Example Ltd (AB12CD34EF)"
PROFILE = "notary"
# The header of a thin arm64 Mach-O library (MH_DYLIB), no load commands: no signature.
NATIVE = b"\xcf\xfa\xed\xfe\x0c\x00\x00\x01\x00\x00\x00\x00\x06\x00\x00\x00" + bytes(16)
# What the real check-bundle --notarization says of it, after the bundle's path.
UNSIGNED = "/Contents/app/natives.jar!/darwin/libnative.dylib: error: not signed\n"


def snapshot(root):
    """Every path under ROOT with its kind, mode and content (a link's target)."""
    out = {}
    for d, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(d, name)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                what = "link " + os.readlink(path)
            elif stat.S_ISDIR(st.st_mode):
                what = "folder"
            else:
                with open(path, "rb") as f:
                    what = hashlib.sha256(f.read()).hexdigest()
            out[os.path.relpath(path, root)] = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode),
                                                what)
    return out


def tiny_unzip(zip_path, dest):
    """What Archive Utility does with the zip, as far as a bundle needs: entries whose Unix
    mode says link become links, the rest get their modes."""
    with zipfile.ZipFile(zip_path) as z:
        for info in z.infolist():
            mode = info.external_attr >> 16
            path = os.path.join(dest, info.filename)
            if stat.S_ISLNK(mode):
                os.symlink(z.read(info).decode(), path)
            elif info.is_dir():
                os.makedirs(path, exist_ok=True)
            else:
                with open(path, "wb") as f:
                    f.write(z.read(info))
                os.chmod(path, stat.S_IMODE(mode))
        # Folders last: a read-only folder would refuse what goes into it.
        for info in z.infolist():
            if info.is_dir():
                os.chmod(os.path.join(dest, info.filename), stat.S_IMODE(info.external_attr >> 16))


def unzip(zip_path, dest):
    subprocess.run(["unzip", "-q", zip_path, "-d", dest], check=True)


class DownloadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, ARGS.scripts)
        global archive, notarize, ToolError
        from tarnwick import archive, notarize
        from tarnwick.errors import ToolError
        cls.tmp = tempfile.mkdtemp(prefix="download-test-")
        t = cls.tmp
        runtime = os.path.join(t, "runtime")
        subprocess.run([ARGS.jlink, "--add-modules", "java.base", "--strip-debug",
                        "--no-header-files", "--no-man-pages", "--output", runtime], check=True)
        config = os.path.join(t, NAME + ".cfg")
        with open(config, "w") as f:
            f.write("[Application]\napp.mainclass=notes.Main\n"
                    "[JavaOptions]\njava-options=-version\n")
        # Application files whose modes and links the download must keep.
        extras = os.path.join(t, "extras")
        os.makedirs(os.path.join(extras, "docs"))
        for rel, mode in (("tool.sh", 0o755), ("docs/read-only.txt", 0o444),
                          ("docs/private.txt", 0o600)):
            with open(os.path.join(extras, rel), "w") as f:
                f.write(rel + "\n")
            os.chmod(os.path.join(extras, rel), mode)
        os.symlink("docs/read-only.txt", os.path.join(extras, "readme"))
        os.symlink("docs", os.path.join(extras, "current"))
        # A JAR with a native library in it, as JNI libraries ship.
        cls.natives = os.path.join(t, "natives.jar")
        with zipfile.ZipFile(cls.natives, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("notes.txt", "notes\n")
            z.writestr("darwin/libnative.dylib", NATIVE)
        cls.args = ["--name", NAME, "--runtime", runtime, "--config", config, "--identifier",
                    "com.example.notes", "--display-name", "Notes Deluxe", "--app", extras,
                    "--app", cls.natives]
        out = os.path.join(t, "dist")
        subprocess.run([ARGS.script, "--launcher", ARGS.launcher, "--output", out] + cls.args,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.bundle = os.path.join(out, NAME + ".app")
        cls.bin = os.path.join(t, "bin")
        standins.install(cls.bin)
        # The tool takes the check-bundle beside the launcher: the stand-in, which lets
        # --notarization pass and hands the rest to the real checker. A preflight can pass only
        # over real signatures and a Mach-O launcher, which need codesign and a Mac; where it is
        # to fail, the tests give the real checker.
        cls.launcher = os.path.join(t, "build-bin", "applauncher")
        standins.install(os.path.dirname(cls.launcher), ["check-bundle"])
        shutil.copy(ARGS.launcher, cls.launcher)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def setUp(self):
        self.work = tempfile.mkdtemp(dir=self.tmp)
        self.log = os.path.join(self.work, "calls.log")
        self.saved_env = dict(os.environ)
        os.environ.update(PATH=self.bin + os.pathsep + os.environ["PATH"], STANDIN_LOG=self.log)

    def tearDown(self):
        os.environ.clear()
        os.environ.update(self.saved_env)

    def copy_bundle(self):
        """A bundle of the test's own for steps that change it (stapling); the stand-ins need
        no runtime in it."""
        bundle = os.path.join(self.work, NAME + ".app")
        if os.path.exists(bundle):
            shutil.rmtree(bundle)
        shutil.copytree(self.bundle, bundle, symlinks=True,
                        ignore=lambda d, names: ["runtime"] if d == self.bundle + "/Contents"
                        else [])
        return bundle

    def test_zip_round_trip(self):
        zip_path = os.path.join(self.work, NAME + ".zip")
        archive.write_zip(self.bundle, zip_path)
        original = snapshot(self.bundle)
        links = [p for p, (kind, _, _) in original.items() if kind == stat.S_IFLNK]
        self.assertIn("Contents/runtime/Contents/Home/lib/libjli.dylib", links)
        self.assertIn("Contents/app/extras/current", links)
        extractors = [("the test's own extractor", tiny_unzip)]
        if shutil.which("unzip"):
            extractors.append(("Info-ZIP unzip", unzip))
        for label, extract in extractors:
            with self.subTest(label):
                dest = tempfile.mkdtemp(dir=self.work)
                extract(zip_path, dest)
                self.assertEqual(os.listdir(dest), [NAME + ".app"])
                bundle = os.path.join(dest, NAME + ".app")
                self.assertEqual(snapshot(bundle), original)
                env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
                env.pop("TARNWICK_DEBUG", None)
                launched = subprocess.run([os.path.join(bundle, "Contents/MacOS", NAME)],
                                          capture_output=True, text=True, env=env)
                self.assertEqual(launched.returncode, 0, launched.stderr)
                self.assertIn('version "', launched.stderr)
                checked = subprocess.run([ARGS.checker, bundle], capture_output=True, text=True)
                self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
                self.assertNotIn(": error: ", checked.stdout)
                # Read-only folders would stop the test's clean-up otherwise.
                for d, _, _ in os.walk(dest):
                    os.chmod(d, 0o755)
        # The zip was written under a name of the tool's own (a dot name) and renamed.
        self.assertEqual([n for n in os.listdir(self.work) if n.startswith(".")], [])

    def test_zip_refused_inside_the_bundle(self):
        with self.assertRaises(ToolError) as caught:
            archive.make_zip(self.bundle, os.path.join(self.bundle, "Contents/Notes.zip"))
        self.assertEqual(str(caught.exception),
                         "--zip %s/Contents/Notes.zip lies inside the bundle" % self.bundle)

    def test_disk_image(self):
        dmg = os.path.join(self.work, NAME + ".dmg")
        os.environ.pop("TARNWICK_TEST_PRETEND_MACOS", None)
        if sys.platform != "darwin":
            with self.assertRaises(ToolError) as caught:
                archive.make_dmg(self.bundle, dmg, "Notes Deluxe")
            self.assertEqual(str(caught.exception), "--dmg needs macOS (hdiutil): " + dmg)
            self.assertEqual(standins.calls(self.log), [])
        os.environ["TARNWICK_TEST_PRETEND_MACOS"] = "1"
        rows = [("unsigned", None, []),
                ("signed with the bundle's identity", archive.dmg_signer(SIGN_ID),
                 [["codesign", "--force", "--timestamp", "--sign", SIGN_ID, dmg]])]
        for label, sign, signing in rows:
            with self.subTest(label):
                if os.path.exists(self.log):
                    os.remove(self.log)
                archive.make_dmg(self.bundle, dmg, "Notes Deluxe", sign)
                calls = standins.calls(self.log)
                staging = os.path.dirname(calls[0]["argv"][1])
                self.assertEqual(os.path.dirname(staging), self.work)
                self.assertEqual([[c["tool"]] + c["argv"] for c in calls], [
                    ["ditto", self.bundle, os.path.join(staging, NAME + ".app")],
                    ["hdiutil", "create", "-volname", "Notes Deluxe", "-srcfolder", staging,
                     "-format", "UDZO", "-ov", dmg]] + signing)
                self.assertEqual(calls[1]["srcfolder"], ["Applications -> /Applications"] + [
                    NAME + ".app/" + p if p != "." else NAME + ".app"
                    for p in sorted(["."] + standins.tree(self.bundle))])
                # The staging folder is gone, the bundle it was copied from is whole.
                self.assertEqual(sorted(os.listdir(self.work)), ["Notes.dmg", "calls.log"])
                self.assertTrue(os.path.isfile(os.path.join(self.bundle, "Contents/Info.plist")))

    def notarize(self, bundle, dmg=None, checker=None):
        """notarize_app (and notarize_dmg) as the tool's main runs them: the exit code, the
        last line on stderr and the calls made."""
        err = io.StringIO()
        code = 0
        with contextlib.redirect_stderr(err):
            try:
                notarize.notarize_app(bundle, PROFILE,
                                      checker or os.path.join(self.bin, "check-bundle"))
                if dmg:
                    notarize.notarize_dmg(dmg, PROFILE, bundle)
            except ToolError as e:
                err.write("make-bundle: %s\n" % e)
                code = 1
        return code, err.getvalue(), [[c["tool"]] + c["argv"] for c in standins.calls(self.log)]

    def test_notarization(self):
        os.environ["TARNWICK_TEST_PRETEND_MACOS"] = "0"
        submit = ["xcrun", "notarytool", "submit", None, "--keychain-profile", PROFILE, "--wait",
                  "--output-format", "json"]
        log = ["xcrun", "notarytool", "log", standins.SUBMISSION, "--keychain-profile", PROFILE]

        def rows(bundle):
            preflight = ["check-bundle", "--notarization", bundle]
            staple = ["xcrun", "stapler", "staple", bundle]
            assess = ["spctl", "--assess", "--type", "execute", "--verbose", bundle]
            left = "; the signed bundle was not put in place: " + bundle
            # (label, stand-in answers, exit code, last line, calls); the real checker runs
            # the preflight where it finds the unsigned library (no call is recorded for it).
            return [
                ("accepted", {}, 0, None, [preflight, submit, staple, assess]),
                ("a preflight error stops before the notary", "real checker", 1,
                 "the bundle would not pass notarization; not submitted, and not put in place: "
                 + bundle, []),
                ("invalid, with the notary's log", {"NOTARY": "invalid"}, 1,
                 "notarization of Notes.zip ended Invalid (submission %s)" % standins.SUBMISSION
                 + left, [preflight, submit, log]),
                ("rejected", {"NOTARY": "rejected"}, 1,
                 "notarization of Notes.zip ended Rejected (submission %s)" % standins.SUBMISSION
                 + left, [preflight, submit, log]),
                ("no submission made", {"NOTARY": "unreachable"}, 1,
                 "notarytool could not submit Notes.zip: Error: HTTP status code: 401. Unable to"
                 " authenticate.", [preflight, submit]),
                ("stapling fails", {"STAPLER": "fail"}, 1,
                 "stapler could not staple %s: The staple and validate action failed! Error 65."
                 % bundle, [preflight, submit, staple]),
                ("Gatekeeper rejects", {"SPCTL": "reject"}, 1,
                 "Gatekeeper rejects %s: %s: rejected source=Unnotarized Developer ID"
                 % (bundle, bundle), [preflight, submit, staple, assess]),
            ]

        for label, answers, code, line, expected in rows(os.path.join(self.work, NAME + ".app")):
            with self.subTest(label):
                bundle = self.copy_bundle()
                real = answers == "real checker"
                answers = {} if real else answers
                for key, value in answers.items():
                    os.environ["STANDIN_" + key] = value
                result = self.notarize(bundle, checker=ARGS.checker if real else None)
                for key in answers:
                    del os.environ["STANDIN_" + key]
                got_code, stderr, calls = result
                if line:
                    self.assertTrue(stderr.endswith("make-bundle: %s\n" % line), stderr)
                else:
                    self.assertEqual(stderr, "")
                self.assertEqual(got_code, code)
                if len(calls) > 1:
                    # A scratch zip beside the bundle, holding the bundle, gone afterwards.
                    upload = calls[1][3]
                    self.assertEqual(os.path.basename(upload), NAME + ".zip")
                    self.assertEqual(os.path.dirname(os.path.dirname(upload)), self.work)
                    self.assertFalse(os.path.exists(os.path.dirname(upload)))
                    self.assertIn(NAME + ".app/Contents/MacOS/" + NAME,
                                  standins.calls(self.log)[1]["submitted"])
                    calls[1][3] = None
                self.assertEqual(calls, expected)
                if real:
                    self.assertIn(bundle + UNSIGNED, stderr)
                if answers.get("NOTARY") in ("invalid", "rejected"):
                    self.assertIn(standins.NOTARY_LOG + "\n", stderr)
                self.assertEqual(os.path.exists(os.path.join(bundle, standins.STAPLED)),
                                 code == 0 or label == "Gatekeeper rejects")
                self.assertTrue(os.path.isfile(os.path.join(bundle, "Contents/MacOS", NAME)))
                if os.path.exists(self.log):
                    os.remove(self.log)

    def test_notarization_with_a_disk_image(self):
        os.environ["TARNWICK_TEST_PRETEND_MACOS"] = "1"
        bundle = self.copy_bundle()
        dmg = os.path.join(self.work, NAME + ".dmg")
        with open(dmg, "wb") as f:
            f.write(b"disk image")
        code, stderr, calls = self.notarize(bundle, dmg)
        self.assertEqual((code, stderr), (0, ""))
        upload = calls[1][-1]
        self.assertEqual(os.path.basename(upload), NAME + ".zip")
        self.assertIn(NAME + ".app/Contents/MacOS/" + NAME,
                      standins.calls(self.log)[2]["submitted"])
        self.assertEqual(calls, [
            ["check-bundle", "--notarization", bundle],
            ["ditto", "-c", "-k", "--sequesterRsrc", "--keepParent", bundle, upload],
            ["xcrun", "notarytool", "submit", upload, "--keychain-profile", PROFILE, "--wait",
             "--output-format", "json"],
            ["xcrun", "stapler", "staple", bundle],
            ["spctl", "--assess", "--type", "execute", "--verbose", bundle],
            # The disk image has a signature of its own, which the app's ticket does not cover.
            ["xcrun", "notarytool", "submit", dmg, "--keychain-profile", PROFILE, "--wait",
             "--output-format", "json"],
            ["xcrun", "stapler", "staple", dmg],
            ["spctl", "--assess", "--type", "open", "--context", "context:primary-signature",
             dmg]])


    def make_bundle(self, extra, answers=None, pretend_macos=False, path=None):
        """make-bundle with the stand-ins: its exit code, stdout, stderr and the calls made."""
        out = os.path.join(self.work, "dist")
        env = dict(os.environ, STANDIN_REAL_CHECKER=ARGS.checker,
                   TARNWICK_TEST_PRETEND_MACOS="1" if pretend_macos else "0")
        if path:
            env["PATH"] = path
        env.update({"STANDIN_" + k: v for k, v in (answers or {}).items()})
        result = subprocess.run([ARGS.script, "--launcher", self.launcher, "--output", out]
                                + self.args + extra, capture_output=True, text=True, env=env)
        # The bundle is made in a staging folder in OUT and takes its place last: named there.
        staged = re.compile(re.escape(out) + r"/\.tarnwick-[^/]+/")
        calls = [[c["tool"]] + [staged.sub(out + "/", a) for a in c["argv"]]
                 for c in standins.calls(self.log)]
        if os.path.exists(self.log):
            os.remove(self.log)
        return result, out, calls

    def test_command_line_refusals(self):
        out = os.path.join(self.work, "dist")
        codesign_only = os.path.join(self.work, "codesign-only")
        standins.install(codesign_only, ["codesign"])
        sign = ["--sign", SIGN_ID]
        rows = [
            (["--notarize", PROFILE], None, 2, "--notarize needs --sign"),
            (sign + ["--dmg", os.path.join(self.work, "Notes.dmg")], None, 1,
             "--dmg needs macOS (hdiutil): " + os.path.join(self.work, "Notes.dmg")),
            (["--zip", os.path.join(out, "Notes.app/Notes.zip")], None, 1,
             "--zip %s/Notes.app/Notes.zip lies inside the bundle" % out),
            (sign + ["--notarize", PROFILE], codesign_only + os.pathsep + self.saved_env["PATH"],
             1,
             "--notarize needs xcrun (macOS), which is not on PATH"),
        ]
        for extra, path, code, line in rows:
            with self.subTest(line):
                result, out, calls = self.make_bundle(extra, path=path)
                self.assertEqual((result.returncode, result.stderr, result.stdout),
                                 (code, "make-bundle.sh: %s\n" % line, ""))
                self.assertEqual(calls, [])
                self.assertFalse(os.path.exists(out), "written before the checks passed")

    def test_command_line_shipping(self):
        """--sign --notarize --zip --dmg in one run, as on a Mac: the phases in order, the JAR's
        native library signed first, the downloads made after stapling."""
        zip_path = os.path.join(self.work, "Notes.zip")
        dmg = os.path.join(self.work, "Notes.dmg")
        result, out, calls = self.make_bundle(
            ["--sign", SIGN_ID, "--notarize", PROFILE, "--zip", zip_path, "--dmg", dmg],
            pretend_macos=True)
        # Its questions about the configuration are not steps of the shipping.
        calls = [c for c in calls if c[:2] != ["check-bundle", "--cfg-query"]]
        bundle = os.path.join(out, NAME + ".app")
        self.assertEqual((result.returncode, result.stdout), (0, bundle + "\n"), result.stderr)
        self.assertIn("make-bundle.sh: signed 1 native library in 1 JAR\n", result.stderr)

        def scratch(path):
            # The tool's scratch folders have names of its own making.
            return "<scratch>/" + os.path.basename(path) if "/.tarnwick-" in path else path

        SIGN_FLAGS = ["--force", "--timestamp", "--options", "runtime"]
        ent = os.path.join(ARGS.scripts, "../macosx/native/applauncher/entitlements.plist")
        ent = os.path.realpath(ent)
        submit = ["notarytool", "submit", "<scratch>/Notes.zip", "--keychain-profile", PROFILE,
                  "--wait", "--output-format", "json"]
        self.assertEqual([[scratch(a) for a in c] for c in calls], [
            # The JARs are final before the bundle is trained and checked.
            ["codesign"] + SIGN_FLAGS + ["--sign", SIGN_ID, "<scratch>/libnative.dylib"],
            ["check-bundle", bundle],
            ["codesign"] + SIGN_FLAGS + ["--sign", SIGN_ID, bundle + "/Contents/runtime"],
            ["codesign"] + SIGN_FLAGS + ["--entitlements", ent, "--sign", SIGN_ID,
                                         bundle + "/Contents/MacOS/" + NAME],
            ["codesign"] + SIGN_FLAGS + ["--entitlements", ent, "--sign", SIGN_ID, bundle],
            ["codesign", "--verify", "--deep", "--strict", bundle],
            ["check-bundle", "--notarization", bundle],
            ["ditto", "-c", "-k", "--sequesterRsrc", "--keepParent", bundle, "<scratch>/Notes.zip"],
            ["xcrun"] + submit,
            ["xcrun", "stapler", "staple", bundle],
            ["spctl", "--assess", "--type", "execute", "--verbose", bundle],
            ["ditto", "-c", "-k", "--sequesterRsrc", "--keepParent", bundle, zip_path],
            ["ditto", bundle, "<scratch>/" + NAME + ".app"],
            ["hdiutil", "create", "-volname", "Notes Deluxe", "-srcfolder",
             scratch(calls[13][5]), "-format", "UDZO", "-ov", dmg],
            ["codesign", "--force", "--timestamp", "--sign", SIGN_ID, dmg],
            ["xcrun"] + submit[:2] + [dmg] + submit[3:],
            ["xcrun", "stapler", "staple", dmg],
            ["spctl", "--assess", "--type", "open", "--context", "context:primary-signature",
             dmg],
        ])
        with zipfile.ZipFile(os.path.join(bundle, "Contents/app/natives.jar")) as z:
            self.assertEqual(z.read("darwin/libnative.dylib"), NATIVE + b"<signed>")
        with zipfile.ZipFile(zip_path) as z:
            self.assertIn(NAME + ".app/" + standins.STAPLED, z.namelist())
        self.assertEqual(sorted(os.listdir(self.work)), ["Notes.dmg", "Notes.zip", "dist"])
        self.assertEqual(os.listdir(out), [NAME + ".app"])

    def test_command_line_notarization_failures(self):
        zip_path = os.path.join(self.work, "Notes.zip")
        # (stand-in answers, more options, last line, last call recorded)
        rows = [
            # The real checker's preflight: codesign (a stand-in) signed the library in the JAR
            # only in name, and nothing after the preflight runs.
            ({}, ["--check-bundle", ARGS.checker], "the bundle would not pass notarization; not"
             " submitted, and not put in place: %s", ["codesign", "--verify", "--deep"]),
            ({"NOTARY": "invalid"}, [], "notarization of Notes.zip ended Invalid (submission %s);"
             " the signed bundle was not put in place: %%s" % standins.SUBMISSION,
             ["xcrun", "notarytool", "log"]),
            ({"NOTARY": "unreachable"}, [], "notarytool could not submit Notes.zip: Error: HTTP"
             " status code: 401. Unable to authenticate.", ["xcrun", "notarytool", "submit"]),
        ]
        for answers, extra, line, last_call in rows:
            with self.subTest(answers or extra):
                # As on a Mac, where ditto (a stand-in here) makes the zip to submit.
                result, out, calls = self.make_bundle(
                    ["--sign", SIGN_ID, "--notarize", PROFILE, "--zip", zip_path] + extra,
                    answers, pretend_macos=True)
                bundle = os.path.join(out, NAME + ".app")
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertTrue(result.stderr.endswith(
                    "make-bundle.sh: " + (line % bundle if "%s" in line else line) + "\n"),
                    result.stderr)
                self.assertEqual(calls[-1][:3], last_call)
                if extra:
                    self.assertIn(bundle + UNSIGNED, result.stderr)
                # A bundle that did not pass every phase is not put in place, and nothing is
                # handed out or left behind.
                self.assertFalse(os.path.exists(bundle))
                self.assertFalse(os.path.exists(zip_path))
                self.assertFalse(os.path.exists(out) and os.listdir(out))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--script", "--scripts", "--launcher", "--checker", "--jlink"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
