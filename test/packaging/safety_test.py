#!/usr/bin/env python3
"""make-bundle never deletes what is not its own, never hangs on what the application it trains
leaves running, and never loses the old bundle: attacks and careless inputs, through the command
line. A stand-in runtime serves where no JVM must start; the training runs use a real JDK 24+
runtime and skip without one."""

import argparse
import os
import plistlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None  # --script, --launcher, --fake-jli, --source
NAME = "Notes"


def run(args, env=None, timeout=120, **kw):
    return subprocess.run([ARGS.script] + args, capture_output=True, env=env, timeout=timeout,
                          **kw)


def touch(path, text="x"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def find_jdk25():
    done = subprocess.run(["bash", "-c", 'source "$1/scripts/lib/find-jdk.sh"; find_jdk25', "-",
                           ARGS.source], capture_output=True, text=True)
    return done.stdout.strip()


class Base(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="make-bundle-safety-")
        cls.runtime = os.path.join(cls.tmp, "runtime")
        os.makedirs(os.path.join(cls.runtime, "lib"))
        os.symlink(ARGS.fake_jli, os.path.join(cls.runtime, "lib/libjli.so"))
        touch(os.path.join(cls.runtime, "lib/server/classes.jsa"))
        cls.config = os.path.join(cls.tmp, NAME + ".cfg")
        with open(cls.config, "w") as f:
            f.write("[Application]\napp.mainclass=x\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def setUp(self):
        self.out = tempfile.mkdtemp(dir=self.tmp)
        self.bundle = os.path.join(self.out, NAME + ".app")

    def base(self, runtime=None, config=None):
        return ["--name", NAME, "--launcher", ARGS.launcher, "--runtime", runtime or self.runtime,
                "--config", config or self.config, "--output", self.out, "--no-plist"]

    def make(self, args, **kw):
        done = run(args, **kw)
        self.assertEqual((done.returncode, done.stderr), (0, b""), args)
        return done


class AssemblyTest(Base):
    def old_bundle(self):
        touch(os.path.join(self.bundle, "Contents/MacOS", NAME))
        touch(os.path.join(self.bundle, "Contents/app/old.txt"), "the old bundle")

    def assert_old_bundle(self):
        with open(os.path.join(self.bundle, "Contents/app/old.txt")) as f:
            self.assertEqual(f.read(), "the old bundle")

    def assert_no_work_left(self):
        self.assertEqual(sorted(n for n in os.listdir(self.out) if n != NAME + ".app"), [])

    def test_interrupted_assembly_keeps_the_old_bundle(self):
        tree = os.path.join(self.tmp, "many")
        if not os.path.exists(tree):
            for i in range(200):
                for j in range(150):
                    touch(os.path.join(tree, "d%d" % i, "f%d" % j))
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                shutil.rmtree(self.out)
                os.makedirs(self.out)
                self.old_bundle()
                proc = subprocess.Popen([ARGS.script] + self.base() + ["--app", tree],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                # Signalled once its copy is under way.
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline and proc.poll() is None:
                    work = [n for n in os.listdir(self.out) if n.startswith(".tarnwick-")]
                    if work and os.path.isdir(os.path.join(self.out, work[0], NAME + ".app",
                                                           "Contents/app/many")):
                        break
                    time.sleep(0.005)
                proc.send_signal(sig)
                out, err = proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, 128 + sig, err)
                self.assertEqual(out, b"")
                self.assertEqual(err.count(b"\n"), 1, err)
                self.assert_old_bundle()
                self.assert_no_work_left()

    def test_not_a_bundle_in_the_way(self):
        victim = os.path.join(self.tmp, "victim")
        touch(os.path.join(victim, "notes.txt"))
        rows = [
            ("a plain file", lambda: touch(self.bundle, "my notes")),
            ("a folder without Contents/MacOS", lambda: touch(
                os.path.join(self.bundle, "Contents/notes.txt"))),
            ("a link to a folder", lambda: os.symlink(victim, self.bundle)),
        ]
        for label, plant in rows:
            with self.subTest(label):
                shutil.rmtree(self.out)
                os.makedirs(self.out)
                plant()
                done = run(self.base())
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr.decode(), (
                    "make-bundle.sh: %s is there and is not an application bundle (%s); give "
                    "--force to replace it\n" % (self.bundle, "a link" if "link" in label
                                                  else "no Contents/MacOS")))
                self.assertTrue(os.path.lexists(self.bundle))
                self.assert_no_work_left()
                self.make(self.base() + ["--force"])
                self.assertTrue(os.path.isdir(os.path.join(self.bundle, "Contents/MacOS")))
                self.assertFalse(os.path.islink(self.bundle))
                self.assertTrue(os.path.isfile(os.path.join(victim, "notes.txt")))

    def test_failure_after_assembly_keeps_the_old_bundle(self):
        self.old_bundle()
        bad = os.path.join(self.tmp, "dangling")
        os.makedirs(bad, exist_ok=True)
        if not os.path.lexists(os.path.join(bad, "gone")):
            os.symlink(os.path.join(self.tmp, "nowhere"), os.path.join(bad, "gone"))
        done = run(self.base() + ["--app", bad])
        self.assertEqual(done.returncode, 1)
        self.assert_old_bundle()
        self.assert_no_work_left()

    def test_links_in_app(self):
        outside = os.path.join(self.tmp, "outside")
        touch(os.path.join(outside, "data.txt"), "outside data")
        touch(os.path.join(outside, "folder/deep.txt"), "deep")
        tree = os.path.join(self.tmp, "links")
        touch(os.path.join(tree, "sub/target.txt"), "inside")
        links = {
            "absolute": os.path.join(outside, "data.txt"),
            "relative-out": "../outside/data.txt",
            "folder-out": os.path.join(outside, "folder"),
            "inside": "sub/target.txt",
            "sub/up-inside": "../sub/target.txt",
        }
        for link, target in links.items():
            if not os.path.lexists(os.path.join(tree, link)):
                os.symlink(target, os.path.join(tree, link))
        to_tree = os.path.join(self.tmp, "link-to-tree")
        if not os.path.lexists(to_tree):
            os.symlink(tree, to_tree)
        app = os.path.join(self.bundle, "Contents/app")
        # name | what it is in the bundle: a link with that text, or a file with that content
        rows = [
            ("absolute", ("file", "outside data")),
            ("relative-out", ("file", "outside data")),
            ("folder-out/deep.txt", ("file", "deep")),
            ("inside", ("link", "sub/target.txt")),
            ("sub/up-inside", ("link", "../sub/target.txt")),
        ]
        for given in (tree, to_tree):
            shutil.rmtree(self.out)
            os.makedirs(self.out)
            self.make(self.base() + ["--app", given])
            copied = os.path.join(app, os.path.basename(given))
            self.assertFalse(os.path.islink(copied))
            for name, (kind, want) in rows:
                with self.subTest(given=given, name=name):
                    path = os.path.join(copied, name)
                    if kind == "link":
                        self.assertEqual(os.readlink(path), want)
                    else:
                        self.assertFalse(os.path.islink(path))
                        with open(path) as f:
                            self.assertEqual(f.read(), want)
            self.assertFalse(os.path.islink(os.path.join(copied, "folder-out")))

        dangling = os.path.join(self.tmp, "with-dangling")
        os.makedirs(dangling, exist_ok=True)
        if not os.path.lexists(os.path.join(dangling, "doc")):
            os.symlink("../doc/gone", os.path.join(dangling, "doc"))
        loop = os.path.join(self.tmp, "with-loop")
        os.makedirs(os.path.join(loop, "inner"), exist_ok=True)
        if not os.path.lexists(os.path.join(loop, "inner/up")):
            os.symlink(loop, os.path.join(loop, "inner/up"))
        rows = [
            (dangling, "dangling link in --app: %s/doc -> ../doc/gone" % dangling),
            (loop, "link in --app leads back into a folder that holds it: %s" % loop),
        ]
        for given, line in rows:
            with self.subTest(given):
                shutil.rmtree(self.out)
                os.makedirs(self.out)
                done = run(self.base() + ["--app", given])
                self.assertEqual((done.returncode, done.stderr.decode()),
                                 (1, "make-bundle.sh: %s\n" % line))
                self.assertFalse(os.path.exists(self.bundle))
                self.assert_no_work_left()

    def test_links_in_runtime(self):
        runtime = os.path.join(self.tmp, "linked-runtime")
        if not os.path.exists(runtime):
            shutil.copytree(self.runtime, runtime, symlinks=True)
            os.symlink("../nowhere/src.zip", os.path.join(runtime, "lib/src.zip"))
        done = run(self.base(runtime=runtime))
        self.assertEqual((done.returncode, done.stderr.decode()), (0, (
            "make-bundle.sh: warning: left out a dangling link in the runtime: "
            "%s/lib/src.zip -> ../nowhere/src.zip\n" % runtime)))
        lib = os.path.join(self.bundle, "Contents/runtime/Contents/Home/lib")
        # The absolute link to the stand-in library is copied as the library.
        self.assertFalse(os.path.islink(os.path.join(lib, "libjli.so")))
        self.assertEqual(os.readlink(os.path.join(lib, "libjli.dylib")), "libjli.so")
        self.assertFalse(os.path.lexists(os.path.join(lib, "src.zip")))

    def test_option_values(self):
        cdpath = os.path.join(self.tmp, "cdpath")
        os.makedirs(os.path.join(cdpath, "dist"), exist_ok=True)
        base = self.base()
        # Relative to the folder the tool is started in, whatever CDPATH says.
        i = base.index("--output")
        relative = base[:i] + ["--output", "dist"] + base[i + 2:]
        done = run(relative, env=dict(os.environ, CDPATH=cdpath), cwd=self.out)
        self.assertEqual((done.returncode, done.stdout.decode()),
                         (0, os.path.join(self.out, "dist", NAME + ".app") + "\n"))
        with_plist = [a for a in base if a != "--no-plist"] + ["--identifier", "com.example.n"]
        for option in ("--display-name", "--category", "--name"):
            with self.subTest(option):
                bad = os.fsdecode(b"Caf\xe9")
                done = run(with_plist + [option, bad])
                self.assertEqual((done.returncode, done.stderr.decode()),
                                 (2, "make-bundle.sh: invalid UTF-8 in %s\n" % option))
                self.assertFalse(os.path.exists(self.bundle))


class TrainingTest(Base):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        jdk = find_jdk25()
        if not jdk:
            raise unittest.SkipTest("no JDK 24 or later (set JAVA25_HOME)")
        cls.rt25 = os.path.join(cls.tmp, "rt25")
        subprocess.run([os.path.join(ARGS.source, "scripts/make-runtime.sh"), cls.rt25,
                        os.path.join(jdk, "bin/jlink"), "java.base"], check=True)
        classes = os.path.join(cls.tmp, "classes")
        subprocess.run([os.path.join(jdk, "bin/javac"), "--release", "17", "-d", classes,
                        os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                     "java/litter/Litter.java")], check=True)
        cls.app = os.path.join(cls.tmp, "app")
        subprocess.run([os.path.join(jdk, "bin/jar"), "--create", "--file",
                        os.path.join(cls.app, "litter.jar"), "-C", classes, "."], check=True)
        touch(os.path.join(cls.app, "settings.xml"), "the app's settings")
        with open(cls.config, "w") as f:
            f.write("[Application]\napp.mainclass=litter.Litter\n"
                    "app.classpath=$APPDIR/app/litter.jar\n")

    def train(self, args, **env_vars):
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0", **env_vars)
        env.pop("TARNWICK_DEBUG", None)
        return run(self.base(runtime=self.rt25) + ["--app", self.app, "--train", "--"] + args,
                   env=env, timeout=100)

    def test_leftovers_with_line_feeds_and_links(self):
        victim = os.path.join(self.tmp, "victim")
        touch(os.path.join(victim, "keep.txt"), "not the tool's")
        done = self.train(["names", victim])
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = [l for l in done.stderr.decode().split("\n") if l.startswith("make-bundle.sh:")]
        self.assertEqual(lines, [
            "make-bundle.sh: warning: removed %d path(s) the training run left in the bundle, "
            "first %s/Contents/app/out" % (4 + victim.count("/"), self.bundle)])
        with open(os.path.join(victim, "keep.txt")) as f:
            self.assertEqual(f.read(), "not the tool's")
        app = os.path.join(self.bundle, "Contents/app")
        self.assertEqual(sorted(os.listdir(app)), [NAME + ".aot", NAME + ".cfg", "app"])
        self.assertEqual(sorted(os.listdir(os.path.join(app, "app"))),
                         ["litter.jar", "settings.xml"])

    def test_deep_leftovers(self):
        """A tree deeper than Python's recursion limit, left by the training run, is removed
        (and the bundle made), not a failure to remove it."""
        done = self.train(["deep", "1200"])
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = [l for l in done.stderr.decode().split("\n") if l.startswith("make-bundle.sh:")]
        self.assertEqual(lines, [
            "make-bundle.sh: warning: removed 1202 path(s) the training run left in the bundle, "
            "first %s/Contents/app/deep" % self.bundle])
        self.assertEqual(sorted(os.listdir(os.path.join(self.bundle, "Contents/app"))),
                         [NAME + ".aot", NAME + ".cfg", "app"])

    def test_training_run_has_a_home_of_its_own(self):
        home = os.path.join(self.tmp, "packager-home")
        os.makedirs(home, exist_ok=True)
        done = self.train(["home"], HOME=home)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"litter home", done.stderr)
        self.assertEqual(os.listdir(home), [])

    def test_training_run_that_changes_the_app(self):
        # (what the app writes into its settings.xml, the line that fails the run or None)
        rows = [
            ("the app's settings", None),  # written again as it was: touched, not changed
            ("the app's new settings", "the training run changed or removed 1 of the bundle's "
             "own files, first %s/Contents/app/app/settings.xml; an application must not write "
             "into its bundle" % self.bundle),
        ]
        for text, line in rows:
            with self.subTest(text):
                shutil.rmtree(self.out)
                os.makedirs(self.out)
                touch(os.path.join(self.bundle, "Contents/MacOS", NAME))
                touch(os.path.join(self.bundle, "Contents/app/old.txt"), "the old bundle")
                done = self.train(["rewrite", text])
                if line is None:
                    self.assertEqual(done.returncode, 0, done.stderr)
                    continue
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertTrue(done.stderr.decode().endswith(
                    "make-bundle.sh: %s\n" % line), done.stderr)
                with open(os.path.join(self.bundle, "Contents/app/old.txt")) as f:
                    self.assertEqual(f.read(), "the old bundle")
                self.assertEqual(os.listdir(self.out), [NAME + ".app"])
        with open(os.path.join(self.app, "settings.xml")) as f:
            self.assertEqual(f.read(), "the app's settings")

    def test_children_of_the_training_run(self):
        pidfile = os.path.join(self.tmp, "escaped.pid")
        try:
            # An escaped child holding the run's output must not hold the tool up.
            done = self.train(["fork", pidfile])
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn(b"litter fork", done.stderr)
            # The child in a session of its own outlives the tool: it says so.
            with open(pidfile) as f:
                pid = f.read().strip()
            self.assertRegex(done.stderr.decode(), (
                r"make-bundle.sh: warning: the training run left 1 process\(es\) running in a "
                r"session of their own \(setsid\), which outlive this tool: end them "
                r"\(process %s\)\n" % pid))
            time.sleep(3)
            self.assertFalse(os.path.exists(os.path.join(self.bundle, "Contents/app/late.txt")))
        finally:
            if os.path.exists(pidfile):
                with open(pidfile) as f:
                    try:
                        os.kill(int(f.read()), signal.SIGKILL)
                    except (ValueError, ProcessLookupError):
                        pass


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--script", "--launcher", "--fake-jli", "--source"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
