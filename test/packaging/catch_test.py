#!/usr/bin/env python3
"""What make-bundle catches at packaging that would otherwise fail at the user's first start, or
on another machine: the class path the JARs' manifests name, a main class that is not there,
JVM options the runtime refuses, the platform the bundle runs on, and the messages for common
mistakes. Each row runs the command line on small JARs made here."""

import argparse
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None  # --source, --launcher, --checker, --runtime, --jdk
NAME = "Catch"
IDENTIFIER = "com.example.catch"

# The main class uses a class of a JAR that its manifest names, which names one more in turn.
MAIN = """package app;
public final class Main {
    public static void main(String[] args) {
        System.out.println("main " + dep.Dep.hello() + " " + System.getProperty("java.class.path"));
    }
}
"""
DEP = """package dep;
public final class Dep {
    // Uses java.logging only when asked, so that a java.base runtime runs it too.
    public static String hello() { return "dep " + inner.Inner.NAME + " " + (System.getProperty(
        "log") == null ? "x" : java.util.logging.Logger.getLogger("x").getName()); }
}
"""
INNER = "package inner;\npublic final class Inner { public static final String NAME = \"inner\"; }\n"
# Names java.logging only as text, which jdeps cannot see.
REFLECTIVE = """package refl;
public final class Refl {
    public static void main(String[] args) throws Exception {
        System.out.println(Class.forName("java.util.logging.Logger").getName());
    }
}
"""
MODULE_INFO = "module probe.mod { }\n"
MODULE_MAIN = "package probemod;\npublic final class Main { public static void main(String[] a) " \
              "{ System.out.println(\"module main\"); } }\n"


def env():
    found = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    found.pop("TARNWICK_DEBUG", None)
    return found


def tool(name):
    return os.path.join(ARGS.jdk, "bin", name)


def make_jar(work, jar, sources, main_class=None, class_path=None, classes_on=None):
    """Compiles {relative path: text} (against the class path CLASSES_ON) into JAR, with a
    manifest naming MAIN_CLASS and CLASS_PATH."""
    src = tempfile.mkdtemp(dir=work)
    classes = os.path.join(src, "classes")
    for rel, text in sources.items():
        os.makedirs(os.path.dirname(os.path.join(src, rel)), exist_ok=True)
        with open(os.path.join(src, rel), "w") as f:
            f.write(text)
    subprocess.run([tool("javac"), "--release", "17", "-d", classes]
                   + (["-cp", classes_on] if classes_on else [])
                   + [os.path.join(src, rel) for rel in sources], check=True)
    manifest = os.path.join(src, "manifest.txt")
    with open(manifest, "w") as f:
        f.write(("Main-Class: %s\n" % main_class if main_class else "")
                + ("Class-Path: %s\n" % class_path if class_path else ""))
    os.makedirs(os.path.dirname(jar), exist_ok=True)
    subprocess.run([tool("jar"), "--create", "--file", jar, "--manifest", manifest, "-C",
                    classes, "."], check=True)
    return classes


def make_bundle(args, runtime=True, extra_env=None):
    given = ["--name", NAME, "--launcher", ARGS.launcher, "--identifier", IDENTIFIER] + args
    if runtime and "--jdk" not in args and "--runtime" not in args:
        given += ["--runtime", ARGS.runtime]
    return subprocess.run([os.path.join(ARGS.source, "scripts", "make-bundle.sh")] + given,
                          capture_output=True, text=True, env=dict(env(), **(extra_env or {})),
                          timeout=600)


def launch(bundle):
    return subprocess.run([os.path.join(bundle, "Contents", "MacOS", NAME)],
                          capture_output=True, text=True, env=env(), timeout=120)


def cfg(bundle):
    with open(os.path.join(bundle, "Contents", "app", NAME + ".cfg")) as f:
        return f.read()


LINUX_ONLY = "make-bundle.sh: note: the bundle runs on Linux only: "


def lines(stderr):
    """stderr without the note that an ELF launcher's bundle runs on Linux only."""
    return [l for l in stderr.splitlines() if not l.startswith(LINUX_ONLY)]


class CatchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = os.path.realpath(tempfile.mkdtemp(prefix="catch-test-"))
        t = cls.tmp
        # The packager's disk: app/main.jar names lib/dep.jar, which names ../../shared/inner.jar.
        cls.inner = os.path.join(t, "shared", "in ner.jar")
        inner_classes = make_jar(t, cls.inner, {"inner/Inner.java": INNER})
        cls.dep = os.path.join(t, "app", "lib", "dep.jar")
        dep_classes = make_jar(t, cls.dep, {"dep/Dep.java": DEP}, class_path="../../shared/in%20ner.jar",
                               classes_on=inner_classes)
        cls.main = os.path.join(t, "app", "main.jar")
        make_jar(t, cls.main, {"app/Main.java": MAIN}, "app.Main", "lib/dep.jar",
                 classes_on=dep_classes + ":" + inner_classes)
        cls.broken = os.path.join(t, "broken", "main.jar")
        make_jar(t, cls.broken, {"app/Main.java": MAIN}, "app.Main", "lib/gone.jar other.jar",
                 classes_on=dep_classes + ":" + inner_classes)
        cls.remote = os.path.join(t, "remote", "main.jar")
        make_jar(t, cls.remote, {"inner/Inner.java": INNER}, "inner.Inner",
                 "https://example.com/x.jar")
        cls.plain = os.path.join(t, "plain", "plain.jar")
        make_jar(t, cls.plain, {"inner/Inner.java": INNER})
        cls.typo = os.path.join(t, "typo", "typo.jar")
        make_jar(t, cls.typo, {"inner/Inner.java": INNER}, "inner.Iner")
        cls.refl = os.path.join(t, "refl", "refl.jar")
        make_jar(t, cls.refl, {"refl/Refl.java": REFLECTIVE}, "refl.Refl")
        cls.mods = os.path.join(t, "mods")
        make_jar(t, os.path.join(cls.mods, "probe.mod.jar"),
                 {"module-info.java": MODULE_INFO, "probemod/Main.java": MODULE_MAIN})

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def out(self, label):
        folder = os.path.join(self.tmp, "out-" + "".join(c if c.isalnum() else "-" for c in label))
        shutil.rmtree(folder, ignore_errors=True)
        return folder

    def test_class_path_of_the_manifests_is_bundled(self):
        """The JARs that Class-Path names come along, found in the bundle once the packager's
        copies are gone; with --jdk, jdeps reads them too (dep.jar uses java.logging)."""
        app = os.path.join(self.tmp, "app")
        rows = [
            # (label, arguments, the class path lines of the configuration)
            ("copied beside the main JAR", ["--main-jar", self.main],
             ["$APPDIR/main.jar", "$APPDIR/dep.jar", "$APPDIR/in ner.jar"]),
            ("found in an --app folder", ["--main-jar", self.main, "--app", os.path.join(app, "lib")],
             ["$APPDIR/main.jar", "$APPDIR/lib/dep.jar", "$APPDIR/in ner.jar"]),
            ("with --jdk: jdeps reads them", ["--main-jar", self.main, "--jdk", ARGS.jdk],
             ["$APPDIR/main.jar", "$APPDIR/dep.jar", "$APPDIR/in ner.jar"]),
        ]
        moved = self.tmp + ".moved"
        for label, args, class_path in rows:
            with self.subTest(label):
                out = self.out(label)
                made = make_bundle(args + ["--output", out])
                self.assertEqual(made.returncode, 0, made.stderr)
                bundle = os.path.join(out, NAME + ".app")
                written = cfg(bundle)
                self.assertIn("app.mainclass=app.Main\n", written)
                self.assertEqual([l[len("app.classpath="):] for l in written.splitlines()
                                  if l.startswith("app.classpath=")], class_path)
                if "--jdk" in args:
                    self.assertIn("java.logging", made.stderr)
                # The packager's copies out of reach: the bundle holds all it needs.
                os.rename(self.tmp, moved)
                try:
                    started = launch(bundle.replace(self.tmp, moved))
                finally:
                    os.rename(moved, self.tmp)
                self.assertEqual(started.returncode, 0, started.stderr)
                self.assertTrue(started.stdout.startswith("main dep inner x "), started.stdout)

    def test_class_path_and_main_class_refused(self):
        broken_dir = os.path.dirname(self.broken)
        rows = [
            (["--main-jar", self.broken],
             "the Class-Path of %s names lib/gone.jar, which is not there (%s/lib/gone.jar); put "
             "it there, or give the manifest without it" % (self.broken, broken_dir)),
            (["--main-jar", self.remote],
             "the Class-Path of %s names https://example.com/x.jar, which is no file here; put "
             "the JAR beside it and name it by a relative path" % self.remote),
            (["--main-jar", self.plain, "--main-class", "inner.Innr"],
             "the main class inner.Innr is not on the class path (plain.jar); did you mean "
             "inner.Inner?"),
            (["--main-jar", self.typo],
             "the main class inner.Iner is not on the class path (typo.jar); did you mean "
             "inner.Inner?"),
            (["--main-jar", self.plain, "--main-class", "app.Main"],
             "the main class app.Main is not on the class path (plain.jar)"),
            (["--main-class", "inner.Inner", "--app", self.plain],
             "the main class inner.Inner is in --app %s, which is not on the class path: give it "
             "with --class-path" % self.plain),
            (["--main-class", "foo.Bar"],
             "the main class foo.Bar has nothing to be found in: give --main-jar or --class-path "
             "with the JAR that holds it"),
            (["--main-module", "probe.mod/probemod.Mian", "--module-path", self.mods],
             "the main class probemod.Mian is not on the module path (probe.mod.jar); did you "
             "mean probemod.Main?"),
        ]
        for args, line in rows:
            with self.subTest(line):
                out = self.out("refused")
                made = make_bundle(args + ["--output", out])
                self.assertEqual((made.returncode, made.stdout, made.stderr),
                                 (1, "", "make-bundle.sh: %s\n" % line))
                self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--source", "--launcher", "--checker", "--runtime", "--jdk"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    sys.path.insert(0, os.path.join(ARGS.source, "scripts"))
    unittest.main(argv=[sys.argv[0]] + rest)
