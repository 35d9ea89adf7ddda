#!/usr/bin/env python3
"""make-bundle against an attacker and a careless packager: the good bundle never lost, one run
per output, nothing left by a killed run, bounded work on hostile inputs, archives found by
content, refusals at the inputs. Around a stand-in runtime and a recording codesign stand-in."""

import argparse
import glob
import os
import plistlib
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
import zlib

ARGS = None  # --script, --launcher, --fake-jli
NAME = "Notes"
MACHO = b"\xcf\xfa\xed\xfe\x0c\x00\x00\x01" + bytes(200) + b"arm64 code"
SIGNED = b"<signed>"
CODESIGN = r'''
import os, sys, time
if os.environ.get("CODESIGN_SLEEP"):
    open(os.environ["CODESIGN_SLEEP"], "w").close()
    time.sleep(30)
if os.environ.get("CODESIGN_FAIL") == "verify" and "--verify" in sys.argv:
    sys.exit(1)
if "--verify" not in sys.argv and os.path.isfile(sys.argv[-1]):
    with open(sys.argv[-1], "ab") as f:
        f.write(%r)
''' % SIGNED


def run(args, timeout=120, **kw):
    return subprocess.run([ARGS.script] + args, capture_output=True, timeout=timeout, **kw)


def touch(path, data=b"x"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def png(width, height, tail=None):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data)))
    head = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0,
                                                                0, 0))
    rows = zlib.compress(b"".join(b"\x00" + b"\x80" * width for _ in range(height)))
    return head + (chunk(b"IDAT", rows) + chunk(b"IEND", b"") if tail is None else tail)


class Base(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="make-bundle-attack-")
        cls.runtime = os.path.join(cls.tmp, "runtime")
        os.makedirs(os.path.join(cls.runtime, "lib"))
        os.symlink(ARGS.fake_jli, os.path.join(cls.runtime, "lib/libjli.so"))
        touch(os.path.join(cls.runtime, "lib/server/classes.jsa"))
        cls.config = os.path.join(cls.tmp, NAME + ".cfg")
        touch(cls.config, b"[Application]\napp.mainclass=x\n")
        cls.bin = os.path.join(cls.tmp, "bin")
        touch(os.path.join(cls.bin, "codesign"), ("#!%s\n%s" % (sys.executable, CODESIGN)).encode())
        os.chmod(os.path.join(cls.bin, "codesign"), 0o755)
        cls.env = dict(os.environ, PATH=cls.bin + os.pathsep + os.environ["PATH"])
        cls.many = os.path.join(cls.tmp, "many")
        for i in range(200):
            for j in range(150):
                touch(os.path.join(cls.many, "d%d" % i, "f%d" % j))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def setUp(self):
        self.out = tempfile.mkdtemp(dir=self.tmp)
        self.bundle = os.path.join(self.out, NAME + ".app")

    def base(self, plist=False):
        args = ["--name", NAME, "--launcher", ARGS.launcher, "--runtime", self.runtime,
                "--config", self.config, "--output", self.out]
        return args + (["--identifier", "com.example.notes"] if plist else ["--no-plist"])

    def old_bundle(self, files=0):
        touch(os.path.join(self.bundle, "Contents/MacOS", NAME))
        touch(os.path.join(self.bundle, "Contents/app/old.txt"), b"the old bundle")
        for i in range(files):
            touch(os.path.join(self.bundle, "Contents/app/many/d%d/f%d" % (i // 1000, i)))

    def assert_old_bundle(self):
        with open(os.path.join(self.bundle, "Contents/app/old.txt"), "rb") as f:
            self.assertEqual(f.read(), b"the old bundle")

    def assert_nothing_left(self, *also):
        self.assertEqual(sorted(set(os.listdir(self.out)) - {NAME + ".app"} - set(also)), [])

    def fails(self, args, code, line, **kw):
        done = run(args, **kw)
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                         (code, b"", "make-bundle.sh: %s\n" % line))
        return done

    def start(self, args, until, **kw):
        """The tool started, once UNTIL() holds (or it ended)."""
        proc = subprocess.Popen([ARGS.script] + args, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, **kw)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and proc.poll() is None and not until():
            time.sleep(0.002)
        return proc

    def staged(self, rel=""):
        return glob.glob(os.path.join(self.out, ".tarnwick-*", NAME + ".app", rel))


class NeverLoseTest(Base):
    def test_failing_phases_keep_the_old_bundle(self):
        failing = os.path.join(self.tmp, "fails.sh")
        touch(failing, b"#!/bin/sh\nexit 1\n")
        os.chmod(failing, 0o755)
        nowhere = os.path.join(self.tmp, "no-such-folder", "Notes.zip")
        rows = [
            ("the check", ["--check-bundle", failing], {},
             "the bundle has errors; it was not put in place: " + self.bundle),
            ("signing", ["--sign", "-"], {"CODESIGN_FAIL": "verify"},
             "the signed bundle does not verify: " + self.bundle),
            ("the zip", ["--zip", nowhere], {}, None),
        ]
        for label, extra, env, line in rows:
            with self.subTest(label):
                shutil.rmtree(self.out)
                os.makedirs(self.out)
                self.old_bundle()
                done = run(self.base(plist=True) + extra, env=dict(self.env, **env))
                self.assertEqual(done.returncode, 1, done.stderr)
                if line:
                    self.assertTrue(done.stderr.decode().endswith(
                        "make-bundle.sh: %s\n" % line), done.stderr)
                self.assert_old_bundle()
                self.assert_nothing_left()

    def test_interrupted_signing_keeps_the_old_bundle(self):
        self.old_bundle()
        started = os.path.join(self.tmp, "codesign-started")
        proc = self.start(self.base(plist=True) + ["--sign", "-"], lambda: os.path.exists(started),
                          env=dict(self.env, CODESIGN_SLEEP=started))
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=60)
        os.remove(started)
        self.assertEqual((proc.returncode, out, err.decode()), (143, b"", (
            "make-bundle.sh: stopped by signal 15; nothing was installed: %s is as it was\n"
            % self.bundle)))
        self.assert_old_bundle()
        self.assert_nothing_left()

    def test_interrupted_install_finishes(self):
        self.old_bundle(files=20000)
        proc = self.start(self.base(), lambda: glob.glob(os.path.join(self.out, ".tarnwick-old-*")))
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=60)
        self.assertEqual((proc.returncode, out, err.decode()), (130, b"", (
            "make-bundle.sh: interrupted; the install had finished: the new bundle is in place at "
            "%s\n" % self.bundle)))
        self.assertFalse(os.path.exists(os.path.join(self.bundle, "Contents/app/old.txt")))
        self.assertTrue(os.path.isfile(os.path.join(self.bundle, "Contents/app", NAME + ".cfg")))
        self.assert_nothing_left()


class OneRunTest(Base):
    def test_second_run_on_one_output(self):
        first = self.start(self.base() + ["--app", self.many],
                           lambda: self.staged("Contents/app/many"))
        try:
            self.fails(self.base(), 1, "another run (process %d) is making %s; wait until it ends"
                       % (first.pid, self.bundle))
        finally:
            out, err = first.communicate(timeout=120)
        self.assertEqual((first.returncode, err), (0, b""))
        self.assertTrue(os.path.isdir(os.path.join(self.bundle, "Contents/app/many/d199")))
        self.assert_nothing_left()


    def test_twelve_runs_at_once(self):
        self.old_bundle()
        procs = [subprocess.Popen([ARGS.script] + self.base() + ["--app", self.many],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                 for _ in range(12)]
        ends = [(p.pid,) + p.communicate(timeout=300) + (p.returncode,) for p in procs]
        held = re.compile(r"make-bundle.sh: another run \(process (\d+)\) is making %s; wait "
                          r"until it ends\n" % re.escape(self.bundle))
        pids = {pid for pid, _, _, _ in ends}
        for pid, out, err, code in ends:
            if code == 0:
                self.assertEqual((out, err), ((self.bundle + "\n").encode(), b""))
            else:
                # The run named is one of the others, still at work then.
                match = held.fullmatch(err.decode())
                self.assertEqual(code, 1, err)
                self.assertTrue(match, err)
                self.assertIn(int(match.group(1)), pids - {pid})
        # Started together, they overlap: one makes the bundle while the others are turned away.
        self.assertIn(0, [code for _, _, _, code in ends])
        self.assertIn(1, [code for _, _, _, code in ends])
        self.assertTrue(os.path.isdir(os.path.join(self.bundle, "Contents/app/many/d199")))
        self.assertFalse(os.path.exists(os.path.join(self.bundle, "Contents/app/old.txt")))
        self.assert_nothing_left()


class NothingLeftTest(Base):
    def test_killed_runs_are_swept_by_the_next(self):
        jar = os.path.join(self.tmp, "main.jar")
        with zipfile.ZipFile(jar, "w") as z:
            z.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nMain-Class: p.Main\n")
            # make-bundle looks the main class up in the JAR.
            z.writestr("p/Main.class", b"")
        tmpdir = os.path.join(self.tmp, "tmpdir")
        os.makedirs(tmpdir, exist_ok=True)
        env = dict(os.environ, TMPDIR=tmpdir)
        zip_path = os.path.join(self.out, "Notes.zip")
        written = ["--name", NAME, "--launcher", ARGS.launcher, "--runtime", self.runtime,
                   "--main-jar", jar, "--output", self.out, "--no-plist"]
        # (phase, options, what shows the phase is under way)
        rows = [
            ("assemble", ["--app", self.many], lambda: self.staged("Contents/app/many")),
            ("zip", ["--app", self.many, "--zip", zip_path],
             lambda: glob.glob(os.path.join(self.out, ".Notes.zip.*.partial"))),
        ]
        for phase, extra, under_way in rows:
            with self.subTest(phase):
                proc = self.start(written + extra, under_way, env=env)
                proc.kill()
                proc.communicate()
                self.assertTrue(under_way())
                self.assertTrue(os.listdir(tmpdir))  # the configuration's folder
                done = run(written, env=env)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertRegex(done.stderr.decode(), (
                    r"^make-bundle.sh: warning: removed \d path\(s\) that an earlier run \(process "
                    r"%d\) left when it was ended, first /\S+\n$" % proc.pid))
                self.assertEqual(os.listdir(tmpdir), [])
                self.assert_nothing_left()

    def test_run_killed_inside_its_install(self):
        # Killed between the install's two renames: the old bundle aside, the new one staged.
        self.old_bundle()
        aside = os.path.join(self.out, ".tarnwick-old-x1")
        staging = os.path.join(self.out, ".tarnwick-x2")
        os.makedirs(os.path.join(staging, NAME + ".app/Contents/MacOS"))
        os.mkdir(aside)
        os.rename(self.bundle, os.path.join(aside, "old"))
        out = os.path.realpath(self.out)
        touch(os.path.join(self.out, ".%s.app.lock" % NAME), (
            'pid 4194305\n"%s/.tarnwick-x2"\n"%s/.tarnwick-old-x1"\n' % (out, out)).encode())
        missing = os.path.join(self.tmp, "missing")
        done = run(self.base() + ["--app", missing])
        self.assertEqual((done.returncode, done.stderr.decode()), (1, (
            "make-bundle.sh: warning: put back %s, which an earlier run (process 4194305) had "
            "moved aside when it was ended\n"
            "make-bundle.sh: warning: removed 2 path(s) that an earlier run (process 4194305) "
            "left when it was ended, first %s/.tarnwick-x2\n"
            "make-bundle.sh: application file not found: %s\n" % (self.bundle, out, missing))))
        self.assert_old_bundle()
        self.assert_nothing_left()

    def test_a_name_found_taken_is_not_swept(self):
        # A run notes each temporary path before it makes it; one it found taken by another
        # (struck out with "-") is not its own, and the next run leaves it alone.
        theirs = os.path.join(self.out, ".tarnwick-theirs")
        os.makedirs(theirs)
        out = os.path.realpath(self.out)
        touch(os.path.join(self.out, ".%s.app.lock" % NAME), (
            'pid 4194305\n"%s/.tarnwick-theirs"\n-"%s/.tarnwick-theirs"\n' % (out, out)).encode())
        done = run(self.base())
        self.assertEqual((done.returncode, done.stderr.decode()), (0, ""))
        self.assertTrue(os.path.isdir(theirs))
        self.assert_nothing_left(".tarnwick-theirs")

    def test_deep_tree_refused_without_a_trace(self):
        deep = os.path.join(self.tmp, "deep")
        path = deep
        for _ in range(1201):
            os.mkdir(path)
            path = os.path.join(path, "d")
        done = run(self.base() + ["--app", deep])
        self.assertEqual((done.returncode, done.stderr.decode()), (
            1, "make-bundle.sh: --app: folders nested too deep to copy: %s\n" % deep))
        self.assertEqual(os.listdir(self.out), [])
        subprocess.run(["rm", "-rf", deep], check=True)  # rmtree's recursion stops short


class BoundedTest(Base):
    def test_hostile_inputs(self):
        shared = ["x"]
        for _ in range(40):
            shared = [shared, shared]
        plist = os.path.join(self.tmp, "shared.plist")
        touch(plist, plistlib.dumps({"Shared": shared}, fmt=plistlib.FMT_BINARY))
        self.assertLess(os.path.getsize(plist), 1000)
        fan = os.path.join(self.tmp, "fan")
        for level in range(16):
            os.makedirs(os.path.join(fan, "l%d" % level))
            touch(os.path.join(fan, "l%d" % level, "data"), b"d" * 1000)
            if level:
                for link in ("a", "b"):
                    os.symlink(os.path.join(fan, "l%d" % level),
                               os.path.join(fan, "l%d" % (level - 1), link))
        huge = os.path.join(self.tmp, "huge.jar")
        with zipfile.ZipFile(huge, "w", zipfile.ZIP_DEFLATED) as z:
            with z.open("libhuge.dylib", "w", force_zip64=False) as f:
                f.write(MACHO)
                block = bytes(1 << 20)
                for _ in range(300):
                    f.write(block)
        rows = [
            ("--plist-extra", ["--plist-extra", plist], 1,
             "%s holds more than 100000 values or 16 MiB of text once written out (a binary "
             "property list may refer to one value from many places)" % plist),
            ("--sign", ["--sign", "-", "--app", huge], 1,
             "%s/Contents/app/huge.jar: the native library libhuge.dylib is larger than 256 MiB; "
             "it is not signed" % self.bundle),
        ]
        for label, extra, code, line in rows:
            with self.subTest(label):
                self.fails(self.base(plist=True) + extra, code, line, timeout=60, env=self.env)
                self.assert_nothing_left()
        done = run(self.base() + ["--app", os.path.join(fan, "l0")], timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        # Each folder a link leads to copied once; the other links point at that copy.
        copied = os.path.join(self.bundle, "Contents/app/l0")
        size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(copied)
                   for f in fs)
        self.assertEqual(size, 16 * 1000)
        self.assertTrue(os.path.isfile(os.path.join(copied, *["a"] * 15, "data")))
        self.assertTrue(os.path.isfile(os.path.join(copied, *["b"] * 15, "data")))


class ArchivesTest(Base):
    def jar(self, name, prefix=b"", zip64=False):
        path = os.path.join(self.tmp, "jars", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(prefix)
            with zipfile.ZipFile(f, "w", zipfile.ZIP_DEFLATED) as z:
                z.writestr("readme.txt", "text")
                with z.open("darwin/libnative.dylib", "w", force_zip64=zip64) as entry:
                    entry.write(MACHO)
        return path

    def test_archives_to_sign(self):
        script = b"#!/bin/sh\nexec java -jar \"$0\" \"$@\"\n"
        # (file given to --app, line on failure or None)
        rows = [
            (self.jar("natives.zip"), None),
            (self.jar("natives"), None),
            (self.jar("launchable.jar", prefix=script), None),
            (self.jar("big.jar", zip64=True), "zip64 archives are not supported; its native "
             "libraries cannot be signed"),
            # Found by content, it is loaded as a JAR is: refused the same way, not skipped.
            (self.jar("big64.zip", zip64=True), "zip64 archives are not supported; its native "
             "libraries cannot be signed"),
        ]
        for path, line in rows:
            with self.subTest(os.path.basename(path)):
                shutil.rmtree(self.out)
                os.makedirs(self.out)
                name = os.path.basename(path)
                done = run(self.base(plist=True) + ["--sign", "-", "--app", path], env=self.env)
                if line:
                    self.assertEqual((done.returncode, done.stderr.decode()), (1, (
                        "make-bundle.sh: %s/Contents/app/%s: %s\n" % (self.bundle, name, line))))
                    continue
                self.assertEqual(done.returncode, 0, done.stderr)
                signed = os.path.join(self.bundle, "Contents/app", name)
                with zipfile.ZipFile(signed) as z:
                    self.assertEqual(z.read("darwin/libnative.dylib"), MACHO + SIGNED)
                    self.assertEqual(z.read("readme.txt"), b"text")
                    self.assertIsNone(z.testzip())
                with open(signed, "rb") as f:
                    self.assertEqual(f.read(len(script)) == script, name == "launchable.jar")


class InputsTest(Base):
    def test_usage_errors(self):
        latin1 = os.fsdecode(b"caf\xe9")
        odd = os.path.join(self.tmp, "odd")
        touch(os.path.join(odd, latin1))
        rows = [
            (["--name", "$APPDIR"], "--name holds the launcher's macro $APPDIR: $APPDIR"),
            (["--identifier", "..."], "bad identifier (reverse-DNS, each part between dots "
             "holding a letter or digit, as com.example.notes): ..."),
            (["--identifier", "-"], "bad identifier (reverse-DNS, each part between dots "
             "holding a letter or digit, as com.example.notes): -"),
            (["--identifier", "a" * 100000], "--identifier is longer than 255 characters"),
            (["--version", "99999999999999999999"],
             "--version takes numbers of at most 9 digits: 99999999999999999999"),
            (["--file-type", "note:Notes\u0085:Editor"], "control character in the --file-type "
             "description: 'note:Notes\\x85:Editor'"),
            (["--add-launcher", "a:b=" + self.config], "bad launcher name for --add-launcher: "
             "a:b"),
            (["--zip", self.tmp], "--zip names a folder: " + self.tmp),
            (["--zip", os.path.join(self.tmp, "n.zip"), "--app", odd],
             "--zip needs names in UTF-8, and this one in --app is not: %s/caf\\xe9" % odd),
            (["--name", "n" * 120000], "--name is longer than 200 bytes"),
        ]
        for extra, line in rows:
            with self.subTest(line[:40]):
                args = self.base(plist=True)
                if "--name" in extra:
                    args = args[2:]
                self.fails(args + extra, 2, line)
                self.assertFalse(os.path.exists(self.bundle))
                self.assertEqual(os.listdir(self.out), [])

    def test_icons(self):
        good = png(512, 512)
        rows = [
            ("garbage after the header", png(512, 512, tail=os.urandom(64)),
             "the icon %s is a damaged PNG: cut short in its "),
            ("cut short", good[:-30], "the icon %s is a damaged PNG: cut short in its "),
            ("bad CRC", good[:-1] + bytes([good[-1] ^ 1]),
             "the icon %s is a damaged PNG: bad CRC in its IEND chunk"),
            ("a JPEG", b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + bytes(100), "not a PNG file: %s"),
        ]
        icon = os.path.join(self.tmp, "icon.png")
        for label, data, line in rows:
            with self.subTest(label):
                touch(icon, data)
                done = run(self.base(plist=True) + ["--icon", icon])
                self.assertEqual(done.returncode, 1)
                self.assertTrue(done.stderr.decode().startswith(
                    "make-bundle.sh: " + line.replace("%s", icon)), done.stderr)
                self.assertEqual(done.stderr.count(b"\n"), 1)
        touch(icon, good)
        self.assertEqual(run(self.base(plist=True) + ["--icon", icon]).returncode, 0)


class SmallerTest(Base):
    def test_zip_mode_follows_the_umask(self):
        zip_path = os.path.join(self.tmp, "Notes.zip")
        done = run(self.base() + ["--zip", zip_path], preexec_fn=lambda: os.umask(0o022))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(stat.S_IMODE(os.stat(zip_path).st_mode), 0o644)

    def test_link_up_inside_app(self):
        tree = os.path.join(self.tmp, "up-tree")
        os.makedirs(os.path.join(tree, "sub"))
        os.symlink("..", os.path.join(tree, "sub/up"))
        self.fails(self.base() + ["--app", tree], 1, "link in --app leads back into a folder that "
                   "holds it: %s/sub/up -> .." % tree)
        self.assert_nothing_left()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--script", "--launcher", "--fake-jli"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
