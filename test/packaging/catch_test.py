#!/usr/bin/env python3
"""What make-bundle catches at packaging that would otherwise fail at the user's first start, or
on another machine: the class path the JARs' manifests name, a main class that is not there,
JVM options the runtime refuses, the platform the bundle runs on, and the messages for common
mistakes. Each row runs the command line on small JARs made here."""

import argparse
import os
import plistlib
import pty
import random
import re
import shutil
import struct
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
INNER = ("package inner;\npublic final class Inner { public static final String NAME = "
         "\"inner\"; }\n")
# Names java.logging only as text, which jdeps cannot see.
REFLECTIVE = """package refl;
public final class Refl {
    public static void main(String[] args) throws Exception {
        System.out.println(Class.forName("java.util.logging.Logger").getName());
    }
}
"""
TOOL = """package app;
public final class Tool {
    public static void main(String[] args) {
        System.out.println("tool " + System.getProperty("probe") + " " + args.length);
    }
}
"""
# An app that cannot end itself, and loads a class through a loader of its own, which the AOT
# cache skips (as it skips JFR's event classes).
HANG = """package hang;
public final class Hang {
    public static void main(String[] args) throws Exception {
        java.net.URL jar = new java.io.File(args[0]).toURI().toURL();
        new java.net.URLClassLoader(new java.net.URL[] {jar}, null).loadClass("inner.Inner");
        System.out.println("hang: up");
        Thread.sleep(1000000);
    }
}
"""
MODULE_INFO = "module probe.mod { }\n"
MODULE_MAIN = "package probemod;\npublic final class Main { public static void main(String[] a) " \
              "{ System.out.println(\"module main\"); } }\n"


def macho(exports, signable=False, filetype=2):
    """A thin 64-bit Mach-O file whose symbol table defines the external symbols EXPORTS: the
    stand-in for a macOS launcher, which cannot be built here. SIGNABLE: with the __TEXT and
    __LINKEDIT segments (the symbols in the latter, at the end) that the built-in signer needs."""
    strings = b"\0" + b"".join(b"_" + n + b"\0" for n in exports)
    symbols, at = b"", 1
    for name in exports:
        symbols += struct.pack("<IBBHQ", at, 0x0F, 1, 0, 0)  # N_EXT | N_SECT
        at += len(name) + 2
    if not signable:
        symoff = 32 + 24
        header = struct.pack("<IiiIIIII", 0xFEEDFACF, 0x0100000C, 0, filetype, 1, 24, 0, 0)
        symtab = struct.pack("<IIIIII", 2, 24, symoff, len(exports), symoff + len(symbols),
                             len(strings))
        return header + symtab + symbols + strings
    page = 0x4000
    linkedit = symbols + strings

    def segment(name, vmaddr, fileoff, filesize):
        return struct.pack("<II16sQQQQiiII", 0x19, 72, name, vmaddr, page, fileoff, filesize,
                           5, 5, 0, 0)

    commands = (segment(b"__TEXT", 0, 0, page) + segment(b"__LINKEDIT", page, page, len(linkedit))
                + struct.pack("<IIIIII", 2, 24, page, len(exports), page + len(symbols),
                              len(strings)))
    header = struct.pack("<IiiIIIII", 0xFEEDFACF, 0x0100000C, 0, filetype, 3, len(commands), 0,
                         0)
    head = header + commands
    return head + bytes(page - len(head)) + linkedit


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


def make_bundle(args, runtime=True, extra_env=None, cwd=None):
    given = ["--name", NAME, "--launcher", ARGS.launcher, "--identifier", IDENTIFIER] + args
    if runtime and "--jdk" not in args and "--runtime" not in args:
        given += ["--runtime", ARGS.runtime]
    return subprocess.run([os.path.join(ARGS.source, "scripts", "make-bundle.sh")] + given,
                          capture_output=True, text=True, env=dict(env(), **(extra_env or {})),
                          timeout=600, cwd=cwd)


def launch(bundle):
    return subprocess.run([os.path.join(bundle, "Contents", "MacOS", NAME)],
                          capture_output=True, text=True, env=env(), timeout=120)


def cfg(bundle):
    with open(os.path.join(bundle, "Contents", "app", NAME + ".cfg")) as f:
        return f.read()


NO_RUNTIME = "<no --runtime>"  # a row's mark: the test gives no runtime

class CatchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = os.path.realpath(tempfile.mkdtemp(prefix="catch-test-"))
        t = cls.tmp
        # The packager's disk: app/main.jar names lib/dep.jar, which names ../../shared/inner.jar.
        cls.inner = os.path.join(t, "shared", "in ner.jar")
        inner_classes = make_jar(t, cls.inner, {"inner/Inner.java": INNER})
        cls.dep = os.path.join(t, "app", "lib", "dep.jar")
        dep_classes = make_jar(t, cls.dep, {"dep/Dep.java": DEP},
                               class_path="../../shared/in%20ner.jar", classes_on=inner_classes)
        cls.main = os.path.join(t, "app", "main.jar")
        make_jar(t, cls.main, {"app/Main.java": MAIN, "app/Tool.java": TOOL}, "app.Main",
                 "lib/dep.jar",
                 classes_on=dep_classes + ":" + inner_classes)
        cls.broken = os.path.join(t, "broken", "main.jar")
        make_jar(t, cls.broken, {"app/Main.java": MAIN}, "app.Main", "lib/gone.jar other.jar",
                 classes_on=dep_classes + ":" + inner_classes)
        cls.remote = os.path.join(t, "remote", "main.jar")
        make_jar(t, cls.remote, {"inner/Inner.java": INNER}, "inner.Inner",
                 "https://example.com/x.jar")
        # From Contents/app, three levels up is beside the bundle; an absolute entry is the Mac's.
        cls.climbs = os.path.join(t, "a", "b", "app", "main.jar")
        make_jar(t, cls.climbs, {"inner/Inner.java": INNER}, "inner.Inner",
                 "../../../shared/in%20ner.jar")
        cls.absolute = os.path.join(t, "absolute", "main.jar")
        make_jar(t, cls.absolute, {"inner/Inner.java": INNER}, "inner.Inner",
                 "file:" + cls.inner.replace(" ", "%20"))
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
            ("found in an --app folder",
             ["--main-jar", self.main, "--app", os.path.join(app, "lib")],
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
            (["--main-jar", self.climbs],
             "the Class-Path of %s names ../../../shared/in%%20ner.jar, which from "
             "Contents/app/main.jar leads out of the bundle: the JVM would look for it there on "
             "the user's Mac; give the JAR a manifest whose Class-Path names JARs beside or below "
             "it, or none (the tool puts --class-path JARs on the class path itself)"
             % self.climbs),
            (["--main-jar", self.absolute],
             "the Class-Path of %s names file:%s, which from Contents/app/main.jar leads out of "
             "the bundle: the JVM would look for it there on the user's Mac; give the JAR a "
             "manifest whose Class-Path names JARs beside or below it, or none (the tool puts "
             "--class-path JARs on the class path itself)"
             % (self.absolute, self.inner.replace(" ", "%20"))),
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

    def test_findings_name_the_bundle_from_a_relative_output(self):
        """check-bundle's findings name the bundle where it would be, once, when --output is
        relative (it was the current folder's path, then the bundle's whole path again)."""
        cfg = os.path.join(self.tmp, "gone.cfg")
        with open(cfg, "w") as f:
            f.write("[Application]\napp.mainclass=app.Main\napp.classpath=$APPDIR/gone.jar\n")
        self.out("relative")
        made = make_bundle(["--config", cfg, "--output", "out-relative"], cwd=self.tmp)
        bundle = os.path.join(self.tmp, "out-relative", NAME + ".app")
        self.assertEqual(made.returncode, 1, made.stderr)
        found = [l for l in made.stderr.splitlines() if ": error: " in l]
        self.assertTrue(found, made.stderr)
        for line in found:
            self.assertTrue(line.startswith(bundle + "/Contents/app/%s.cfg:" % NAME), line)
            self.assertEqual(line.count(self.tmp), 2 if "gone.jar" in line else 1, line)
        self.assertEqual(made.stderr.splitlines()[-1], "make-bundle.sh: the bundle has errors; "
                         "it was not put in place: " + bundle)

    def test_mistakes_named_in_one_line(self):
        t = self.tmp
        jar = ["--main-jar", self.main]
        cfg = os.path.join(t, "foo-gc.cfg")
        with open(cfg, "w") as f:
            f.write("[Application]\napp.mainclass=app.Main\napp.classpath=$APPDIR/main.jar\n"
                    "[JavaOptions]\njava-options=-XX:+UseFooGC\n")
        not_png = os.path.join(t, "icon.gif")
        with open(not_png, "wb") as f:
            f.write(b"GIF89a" + bytes(40))
        script = os.path.join(t, "launcher.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(script, 0o755)
        mac_launcher = os.path.join(t, "mac-launcher")
        with open(mac_launcher, "wb") as f:
            f.write(macho([b"main", b"jvmLauncherGetAPI"]))
        os.chmod(mac_launcher, 0o755)
        mac_tool = os.path.join(t, "mac-tool")
        with open(mac_tool, "wb") as f:
            f.write(macho([b"main"]))
        os.chmod(mac_tool, 0o755)
        mac_runtime = os.path.join(t, "mac-runtime")
        os.makedirs(os.path.join(mac_runtime, "lib"), exist_ok=True)
        with open(os.path.join(mac_runtime, "lib", "libjli.dylib"), "wb") as f:
            f.write(macho([b"JLI_Launch"]))
        out = os.path.join(t, "out-mistakes")
        bundle = os.path.join(out, NAME + ".app")
        launcher_only = ["--launcher", ARGS.launcher]
        rows = [
            # (label, arguments, exit code, stderr's last line, a warning before it)
            ("an option the JVM does not know", jar + ["--java-option", "-XX:+UseFooGC"], 1,
             "the runtime refuses a --java-option: Unrecognized VM option 'UseFooGC' (tried with "
             "-version)", None),
            ("two options in one value", jar + ["--java-option", "-Xmx512m -Dfoo=bar"], 1,
             "the runtime refuses a --java-option: Invalid maximum heap size: -Xmx512m -Dfoo=bar "
             "(tried with -version)", "warning: the JVM option '-Xmx512m -Dfoo=bar' is one "
             "argument, spaces and all; give each option its own --java-option"),
            ("an option of a configuration", ["--config", cfg, "--app", self.main], 1,
             "the runtime refuses a java-options value of %s: Unrecognized VM option 'UseFooGC' "
             "(tried with -version)" % cfg, None),
            ("a module name mistyped", jar + ["--jdk", ARGS.jdk, "--add-modules",
                                             "+jdk.localdata"], 1,
             "jlink failed: Module jdk.localdata not found; did you mean jdk.localedata?", None),
            ("no runtime", jar + [NO_RUNTIME], 2,
             "missing --runtime: give --jdk HOME or --runtime DIR", None),
            ("nothing to start with --jdk", ["--jdk", ARGS.jdk], 2, "missing --config: give "
             "--main-jar FILE, --main-class CLASS or --main-module MODULE (or --config FILE)",
             None),
            ("all that is missing", ["--no-runtime"], 2, "missing --runtime, --config and "
             "--output: give --jdk HOME or --runtime DIR; give --main-jar FILE, --main-class "
             "CLASS or --main-module MODULE (or --config FILE)", None),
            ("bin/java for a JDK", jar + ["--jdk", tool("java")], 1,
             "--jdk takes a JDK home, not its program %s: give %s"
             % (tool("java"), os.path.realpath(ARGS.jdk)), None),
            ("an icon neither PNG nor icns", jar + ["--icon", not_png], 1,
             "the icon %s is neither a PNG nor an .icns file: give a square PNG of 512 or 1024 "
             "pixels, or an .icns file" % not_png, None),
            ("a ':' in a file type's description", jar + ["--file-type", "txt:Text with: colon"],
             2, "the --file-type description holds a ':', which separates its fields "
             "(EXT[,EXT...]:DESCRIPTION[:ROLE[:UTI]] (ROLE Editor or Viewer)): txt:Text with: "
             "colon", None),
            ("a URL scheme of the system", jar + ["--url-scheme", "HTTPS"], 2,
             "--url-scheme HTTPS belongs to the system (its browser, mail or Finder); give a "
             "scheme of the app's own", None),
            ("an --output naming another bundle", jar + ["--output", out + "/Other.app"], 2,
             "--output %s/Other.app names a bundle other than --name %s: give the folder that "
             "holds %s.app" % (out, NAME, NAME), None),
            ("a ':' in the bundle's path", jar + ["--output", t + "/a:b"], 2,
             "the bundle's path %s/a:b/%s.app holds ':', which separates the JVM's class path "
             "entries: choose an --output without it" % (t, NAME), None),
            ("--zip into a folder not there", jar + ["--zip", t + "/none/x.zip"], 1,
             "--zip %s/none/x.zip: the folder %s/none is not there" % (t, t), None),
            ("--zip inside the bundle", jar + ["--zip", bundle + "/x.zip"], 1,
             "--zip %s/x.zip lies inside the bundle" % bundle, None),
            ("check-bundle as the launcher", jar + ["--launcher", ARGS.checker], 1,
             "--launcher %s is not the launcher: it does not export jvmLauncherGetAPI; give the "
             "built launcher (build/release/bin/applauncher)" % ARGS.checker, None),
            ("a macOS program that is not the launcher", jar + ["--launcher", mac_tool], 1,
             "--launcher %s is not the launcher: it does not export jvmLauncherGetAPI; give the "
             "built launcher (build/release/bin/applauncher)" % mac_tool, None),
            ("a macOS launcher with a Linux runtime", jar + ["--launcher", mac_launcher], 1,
             "the launcher is a macOS (Mach-O) program but the runtime %s is a Linux one (ELF): "
             "give a macOS runtime (a jlink image made on a Mac, or a macOS JDK)"
             % ARGS.runtime, None),
            ("a Linux launcher with a macOS runtime", jar + ["--runtime", mac_runtime], 1,
             "the launcher is a Linux (ELF) program but the runtime %s is a macOS one (Mach-O): "
             "the bundle would start nowhere; give the launcher built on a Mac with the release "
             "preset" % mac_runtime, None),
            ("a script as the launcher", jar + ["--launcher", script], 1,
             "--launcher %s is not a program (neither ELF nor Mach-O); give the built launcher "
             "(build/release/bin/applauncher)" % script, None),
            ("a launcher's class mistyped", jar + ["--add-launcher", "Tool:app.Tol"], 1,
             "the main class app.Tol is not on the class path (main.jar, dep.jar, in ner.jar); "
             "did you mean app.Tool?", None),
            ("a launcher's class with --config", ["--config", cfg, "--add-launcher",
                                                  "Tool:app.Tool"], 2,
             "--add-launcher NAME:CLASS needs the configuration written from options "
             "(--main-jar ...), not --config: give NAME=CONFIG", None),
            ("--jlink-option without --jdk", jar + ["--jlink-option", "--compress=2"], 2,
             "--jlink-option needs --jdk", None),
        ]
        for label, args, code, line, warned in rows:
            with self.subTest(label):
                shutil.rmtree(out, ignore_errors=True)
                given = args if "--output" in args else args + ["--output", out]
                if "--no-runtime" in given:
                    given = launcher_only + ["--identifier", IDENTIFIER]
                    made = subprocess.run([os.path.join(ARGS.source, "scripts",
                                                        "make-bundle.sh"), "--name", NAME]
                                          + given, capture_output=True, text=True, env=env())
                else:
                    made = make_bundle([a for a in given if a != NO_RUNTIME],
                                       runtime=NO_RUNTIME not in given)
                expected = ["make-bundle.sh: " + l for l in (warned, line) if l]
                self.assertEqual((made.returncode, made.stdout, made.stderr.splitlines()),
                                 (code, "", expected))
                self.assertFalse(os.path.exists(bundle))

    def test_what_packagers_reach_for(self):
        """A bundle path as --output, the system's file types, a second launcher from a class,
        a warning for a value that holds two options, the Linux-only line at the end."""
        out = self.out("reach")
        bundle = os.path.join(out, NAME + ".app")
        made = make_bundle(["--main-jar", self.main, "--output", bundle + "/", "--progress",
                            "--java-option", "-Dprobe=a -b", "--add-launcher", "Tool:app.Tool",
                            "--file-type", "txt,note:Notes", "--file-type", "log:Log:Viewer:"
                            "public.log", "--url-scheme", "catch"])
        self.assertEqual((made.returncode, made.stdout), (0, bundle + "\n"), made.stderr)
        shown = made.stderr.splitlines()
        self.assertIn("make-bundle.sh: warning: the JVM option '-Dprobe=a -b' is one argument, "
                      "spaces and all; give each option its own --java-option", shown)
        self.assertEqual(shown[-1], "note: the bundle runs on Linux only: its launcher and "
                         "runtime are Linux (ELF) files")
        with open(os.path.join(bundle, "Contents/Info.plist"), "rb") as f:
            info = plistlib.load(f)
        self.assertEqual([(d["LSHandlerRank"], d["LSItemContentTypes"])
                          for d in info["CFBundleDocumentTypes"]],
                         [("Owner", [IDENTIFIER + ".note"]), ("Alternate", ["public.plain-text"]),
                          ("Alternate", ["public.log"])])
        self.assertEqual([t["UTTypeIdentifier"] for t in info["UTExportedTypeDeclarations"]],
                         [IDENTIFIER + ".note"])
        tool = subprocess.run([os.path.join(bundle, "Contents/MacOS/Tool"), "x"],
                              capture_output=True, text=True, env=env(), timeout=120)
        self.assertEqual((tool.returncode, tool.stdout), (0, "tool a -b 1\n"), tool.stderr)
        self.assertEqual(launch(bundle).returncode, 0)
        # Without --progress, in a pipe: nothing of the platform line.
        again = make_bundle(["--main-jar", self.main, "--output", out])
        self.assertEqual((again.returncode, again.stderr), (0, ""))

    def test_training_for_a_while(self):
        """--train-for: the run is stopped as its normal end, the cache made, no warning; the
        JVM's Skipping lines go to a log file, their count to one line, --quiet or not."""
        jdk = "/usr/lib/jvm/temurin-25-jdk-amd64"
        if not os.path.isfile(os.path.join(jdk, "bin", "java")):
            self.skipTest("no JDK 25 at " + jdk)
        hang = os.path.join(self.tmp, "hang", "hang.jar")
        if not os.path.exists(hang):
            make_jar(self.tmp, hang, {"hang/Hang.java": HANG}, "hang.Hang")
        for extra in ([], ["--quiet"]):
            with self.subTest(extra):
                out = self.out("train")
                made = make_bundle(["--main-jar", hang, "--runtime", jdk, "--output", out,
                                    "--train-for", "2"] + extra + ["--", self.plain])
                self.assertEqual(made.returncode, 0, made.stderr)
                said = [l for l in made.stderr.splitlines() if l.startswith("make-bundle.sh: ")]
                self.assertEqual(len(said), 1, made.stderr)
                self.assertRegex(said[0], r"^make-bundle.sh: note: the JVM left \d+ class\(es\) "
                                 r"out of the class cache; its \d+ \"Skipping\" line\(s\) are in "
                                 + re.escape(os.path.join(out, NAME + "-training.log")) + "$")
                self.assertNotIn("Skipping", made.stderr.replace(said[0], ""))
                self.assertIn("hang: up", made.stderr)
                with open(os.path.join(out, NAME + "-training.log")) as f:
                    self.assertIn("[warning][aot] Skipping ", f.read())
                self.assertIn("-XX:AOTCache=$APPDIR/%s.aot" % NAME,
                              cfg(os.path.join(out, NAME + ".app")))

    def command(self, args):
        return [os.path.join(ARGS.source, "scripts", "make-bundle.sh"), "--name", NAME,
                "--identifier", IDENTIFIER, "--main-jar", self.main] + args

    def on_terminal(self, args, extra_env=None):
        """What make-bundle with ARGS shows on a terminal (stderr a pseudo-terminal)."""
        master, slave = pty.openpty()
        try:
            made = subprocess.Popen(self.command(args), stdout=subprocess.PIPE, stderr=slave,
                                    env=dict(env(), **(extra_env or {})))
            os.close(slave)
            shown = b""
            while True:
                try:
                    data = os.read(master, 65536)
                except OSError:  # the terminal's other end closed
                    break
                if not data:
                    break
                shown += data
            self.assertEqual(made.wait(timeout=120), 0, shown)
            made.stdout.close()
        finally:
            os.close(master)
        return shown.decode()

    def test_counts_on_a_terminal_only(self):
        """On a terminal the runtime's copy counts its files on the phase's own line, and the
        signing (the built-in ad hoc signer, or codesign's stand-in, of Mach-O stand-ins) the
        files it signed; in a pipe, --progress or not, nothing of it."""
        out = self.out("tty")
        mac = os.path.join(self.tmp, "tty-mac")
        runtime = os.path.join(mac, "runtime")
        os.makedirs(os.path.join(runtime, "lib", "server"), exist_ok=True)
        launcher = os.path.join(mac, "launcher")
        with open(launcher, "wb") as f:
            f.write(macho([b"main", b"jvmLauncherGetAPI"], signable=True))
        os.chmod(launcher, 0o755)
        for name in ["libjli"] + ["lib%d" % i for i in range(30)]:
            with open(os.path.join(runtime, "lib", name + ".dylib"), "wb") as f:
                f.write(macho([name.encode()], signable=True, filetype=6))
        with open(os.path.join(runtime, "lib", "server", "classes.jsa"), "wb") as f:
            f.write(b"archive")
        os.makedirs(os.path.join(mac, "bin"), exist_ok=True)
        with open(os.path.join(mac, "bin", "codesign"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(mac, "bin", "codesign"), 0o755)
        with_codesign = {"PATH": os.path.join(mac, "bin") + os.pathsep + os.environ["PATH"]}
        mac_args = ["--launcher", launcher, "--runtime", runtime, "--no-check", "--sign", "-",
                    "--signer"]
        # (arguments, environment, what the terminal shows: the count, then the line as it was
        # for its time)
        signed = (r"\r\[6/7\] sign: - \.\.\. 32/32 files\x1b\[K",
                  r"\r\[6/7\] sign: - \.\.\.\x1b\[K \d+\.\d s\r\n")
        rows = [
            (["--launcher", ARGS.launcher, "--runtime", ARGS.runtime], {},
             r"\r\[3/6\] runtime: copy [^\r\n]* \.\.\. \d+/\d+ files\x1b\[K",
             r"\r\[3/6\] runtime: copy [^\r\n]* \.\.\.\x1b\[K \d+\.\d s\r\n"),
            (mac_args + ["builtin"], {}) + signed,
            (mac_args + ["codesign"], with_codesign) + signed,
        ]
        for args, extra_env, count, after in rows:
            with self.subTest(args[-1]):
                text = self.on_terminal(args + ["--output", out], extra_env)
                self.assertRegex(text, count)
                self.assertRegex(text, after)
                piped = subprocess.run(self.command(args + ["--output", out, "--progress"]),
                                       capture_output=True, text=True, timeout=120,
                                       env=dict(env(), **extra_env))
                self.assertEqual(piped.returncode, 0, piped.stderr)
                self.assertNotIn("\r", piped.stderr)
                self.assertNotRegex(piped.stderr, r"\d+/\d+ files")

    def test_symbol_tables_of_damaged_files(self):
        """The launcher check reads the symbol tables of files given to it: damaged copies of
        the real launcher and of the Mach-O stand-in end in one refusal each, never a crash."""
        from tarnwick import binaries
        from tarnwick.errors import ToolError
        with open(ARGS.launcher, "rb") as f:
            elf = f.read()
        shoff = struct.unpack_from("<Q", elf, 0x28)[0]
        seeds = [elf, macho([b"main", b"jvmLauncherGetAPI"])]
        path = os.path.join(self.tmp, "damaged")
        rand = random.Random(26)
        for round_ in range(400):
            data = bytearray(rand.choice(seeds))
            # Headers and tables are where a reader goes wrong: flip bytes there.
            places = [range(0, 64)] + ([range(shoff, min(len(data), shoff + 64 * 40))]
                                       if len(data) == len(elf) else [range(0, len(data))])
            for _ in range(rand.randint(1, 8)):
                data[rand.choice(rand.choice(places))] = rand.randrange(256)
            if rand.random() < 0.2:
                del data[rand.randrange(len(data)):]
            with open(path, "wb") as f:
                f.write(data)
            try:
                binaries.check_launcher(path)
            except ToolError as e:
                self.assertEqual(str(e).count("\n"), 0)

    def test_jdeps_blind_spots_noted(self):
        out = self.out("blind")
        made = make_bundle(["--main-jar", self.refl, "--jdk", ARGS.jdk, "--output", out,
                            "--jlink-option", "--compress=2"])
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertRegex(made.stderr, r"^runtime: java.base \(jdeps\), \d+\.\d MB\n"
                         r"note: jdeps cannot see java.logging \(named by reflection\), which "
                         r"refl/Refl.class in refl.jar points to; add it with --add-modules "
                         r"\+java.logging\n$")
        started = launch(os.path.join(out, NAME + ".app"))
        self.assertIn("ClassNotFoundException: java.util.logging.Logger", started.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--source", "--launcher", "--checker", "--runtime", "--jdk"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    sys.path.insert(0, os.path.join(ARGS.source, "scripts"))
    unittest.main(argv=[sys.argv[0]] + rest)
