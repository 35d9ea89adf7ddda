#!/usr/bin/env python3
"""The packaging tool's parts that turn a packager's few words into a bundle: the configuration
written from options (read back by the real launcher and by check-bundle), the runtime made from
a JDK with the modules jdeps finds, more launchers in one app, document types and URL schemes,
categories, PNG icons, and scripts/make-runtime.sh."""

import argparse
import os
import plistlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile
import zlib

ARGS = None  # --source, --launcher, --checker, --runtime, --jdk

NAME = "Probe"

IDENTIFIER = "com.example.probe"

# Prints what the JVM was started with, one fact a line.
PROBE = r"""
package probe;

public final class Probe {
    public static void main(String[] args) {
        Module module = Probe.class.getModule();
        System.out.println("main " + Probe.class.getName() + " in "
                + (module.isNamed() ? "module " + module.getName() : "unnamed module"));
        System.out.println("class path " + System.getProperty("java.class.path"));
        System.out.println("module path " + System.getProperty("jdk.module.path"));
        System.out.println("option " + System.getProperty("probe.option"));
        System.out.println("heap " + Runtime.getRuntime().maxMemory() / (1024 * 1024));
        for (String arg : args) {
            System.out.println("argument " + arg);
        }
    }
}
"""
OTHER = "package probe;\npublic final class Other {\n    public static void main(String[] a) " \
        "{ System.out.println(\"main other\"); }\n}\n"
MODULE_INFO = "module probe.mod { }\n"
MODULE_MAIN = PROBE.replace("package probe;", "package probemod;").replace("Probe", "Main")


def launch_env():
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    env.pop("TARNWICK_DEBUG", None)
    return env


def png(width, height):
    """A real PNG of one grey level."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\x00" + b"\x80" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def options(**given):
    """The namespace argparse makes, with the configuration options' defaults."""
    values = dict(config=None, main_jar=None, main_class=None, main_module=None, module_path=[],
                  class_path=[], java_option=[], argument=[], splash=None, app_version=None)
    values.update(given)
    return argparse.Namespace(**values)


def read(path):
    with open(path) as f:
        return f.read()


def jdk_tool(name):
    return os.path.join(ARGS.jdk, "bin", name)


def compile_jar(sources, jar, work, main_class=None, module_path=None):
    """Compiles {relative path: text} and packs the classes into `jar`."""
    src, classes = os.path.join(work, "src"), os.path.join(work, "classes")
    for rel, text in sources.items():
        os.makedirs(os.path.dirname(os.path.join(src, rel)), exist_ok=True)
        with open(os.path.join(src, rel), "w") as f:
            f.write(text)
    subprocess.run([jdk_tool("javac"), "--release", "17", "-d", classes]
                   + (["--module-path", module_path] if module_path else [])
                   + [os.path.join(src, rel) for rel in sources], check=True)
    subprocess.run([jdk_tool("jar"), "--create", "--file", jar]
                   + (["--main-class", main_class] if main_class else []) + ["-C", classes, "."],
                   check=True)
    return classes


def make_bundle(args):
    # The environment of a launch: --train starts the bundle's launcher.
    return subprocess.run([os.path.join(ARGS.source, "scripts", "make-bundle.sh")] + args,
                          capture_output=True, text=True, env=launch_env(), timeout=600)


def launch(bundle, name=NAME, args=(), display=False):
    command = [os.path.join(bundle, "Contents", "MacOS", name)] + list(args)
    if display:
        command = ["xvfb-run", "-a"] + command
    return subprocess.run(command, capture_output=True, text=True, env=launch_env(), timeout=120)


def newest_jdk(at_least):
    """The home of the newest JDK in the system's JVM folder of at least that version, or None."""
    best, best_major = None, 0
    folder = "/usr/lib/jvm"
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        home = os.path.join(folder, name)
        try:
            text = read(os.path.join(home, "release"))
        except OSError:
            continue
        found = re.search(r'^JAVA_VERSION="(\d+)', text, re.M)
        major = int(found.group(1)) if found else 0
        if major >= at_least and major > best_major and os.path.exists(
                os.path.join(home, "bin", "jlink")) and not os.path.islink(home):
            best, best_major = home, major
    return best


def base_args(out):
    return ["--name", NAME, "--launcher", ARGS.launcher, "--output", out,
            "--identifier", IDENTIFIER]


def check_bundle(bundle):
    checked = subprocess.run([ARGS.checker, bundle], capture_output=True, text=True, timeout=60)
    return checked.returncode, checked.stdout + checked.stderr


class FeaturesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="features-test-")
        t = cls.tmp
        cls.jar = os.path.join(t, "probe.jar")
        compile_jar({"probe/Probe.java": PROBE, "probe/Other.java": OTHER}, cls.jar,
                    os.path.join(t, "probe"), "probe.Probe")
        cls.bare_jar = os.path.join(t, "bare.jar")
        compile_jar({"probe/Probe.java": PROBE}, cls.bare_jar, os.path.join(t, "bare"))
        cls.lib_jar = os.path.join(t, "lib.jar")
        compile_jar({"probe/Other.java": OTHER}, cls.lib_jar, os.path.join(t, "lib"))
        cls.classes = os.path.join(t, "classes")
        shutil.copytree(os.path.join(t, "lib", "classes"), cls.classes)
        cls.mods = os.path.join(t, "mods")
        os.makedirs(cls.mods)
        compile_jar({"module-info.java": MODULE_INFO, "probemod/Main.java": MODULE_MAIN},
                    os.path.join(cls.mods, "probe.mod.jar"), os.path.join(t, "mod"))
        cls.splash = os.path.join(t, "splash.png")
        with open(cls.splash, "wb") as f:
            f.write(png(4, 4))
        cls.out = os.path.join(os.path.realpath(t), "out")
        cls.bundle = os.path.join(cls.out, NAME + ".app")
        cls.base = base_args(cls.out)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_written_configurations_are_read_back_by_the_launcher(self):
        app = os.path.join(self.bundle, "Contents", "app")
        rows = [
            ("a JAR with a Main-Class starts with -jar", ["--main-jar", self.jar],
             b"[Application]\napp.mainjar=$APPDIR/probe.jar\n",
             ["main probe.Probe in unnamed module", "class path %s/probe.jar" % app]),
            # java ignores -classpath with -jar: the JAR goes on the class path, its Main-Class
            # becomes the main class.
            ("a JAR with more class path, options and arguments the format must carry",
             ["--main-jar", self.jar, "--class-path", self.lib_jar, "--class-path",
              self.classes + "/", "--java-option", "-Dprobe.option=a b=c $APPDIR ;x",
              "--java-option=-Xmx48m"]
             + [a for arg in ["two words", "=x", ";semi", "[section]", "$ROOTDIR/x", "ünï",
                              "--flag"] for a in ("--argument", arg)],
             b"[Application]\napp.mainclass=probe.Probe\napp.classpath=$APPDIR/probe.jar\n"
             b"app.classpath=$APPDIR/lib.jar\napp.classpath=$APPDIR/classes\n\n[JavaOptions]\n"
             b"java-options=-Dprobe.option=a b=c $APPDIR ;x\njava-options=-Xmx48m\n\n"
             b"[ArgOptions]\narguments=two words\narguments==x\narguments=;semi\n"
             b"arguments=[section]\narguments=$ROOTDIR/x\narguments=\xc3\xbcn\xc3\xaf\n"
             b"arguments=--flag\n",
             ["main probe.Probe in unnamed module",
              "class path %s/probe.jar:%s/lib.jar:%s/classes" % (app, app, app),
              "option a b=c %s ;x" % app, "heap 48", "argument two words", "argument =x",
              "argument ;semi", "argument [section]", "argument %s/x" % self.bundle,
              "argument ünï", "argument --flag"]),
            ("a JAR and another main class", ["--main-jar", self.jar, "--main-class", "probe.Other"],
             None, ["main other"]),
            ("a main module on the module path",
             ["--main-module", "probe.mod/probemod.Main", "--module-path", self.mods,
              "--argument", "x"],
             b"[Application]\napp.mainmodule=probe.mod/probemod.Main\n"
             b"app.modulepath=$APPDIR/mods\n\n[ArgOptions]\narguments=x\n",
             ["main probemod.Main in module probe.mod", "module path %s/mods" % app,
              "argument x"]),
            ("a main class, a splash and the app version",
             ["--main-class", "probe.Probe", "--class-path", self.bare_jar, "--splash",
              self.splash, "--app-version", "2.1"],
             b"[Application]\napp.mainclass=probe.Probe\napp.classpath=$APPDIR/bare.jar\n"
             b"app.splash=$APPDIR/splash.png\napp.version=2.1\n",
             ["main probe.Probe in unnamed module", "class path %s/bare.jar" % app]),
        ]
        for label, args, text, expected in rows:
            with self.subTest(label):
                made = make_bundle(self.base + ["--runtime", ARGS.runtime] + args)
                # Nothing but the bundle's path: check-bundle, which the tool runs, found nothing.
                self.assertEqual((made.returncode, made.stdout, made.stderr),
                                 (0, self.bundle + "\n", ""))
                with open(os.path.join(app, NAME + ".cfg"), "rb") as f:
                    written = f.read()
                if text is not None:
                    self.assertEqual(written, text)
                self.assertEqual(check_bundle(self.bundle), (0, "0 errors, 0 warnings\n"))
                launched = launch(self.bundle)
                self.assertEqual(launched.returncode, 0, launched.stderr)
                lines = launched.stdout.splitlines()
                for line in expected:
                    self.assertIn(line, lines)

    def test_values_that_look_like_options(self):
        """A JVM option or an argument may be -h or start with --; -h or --help standing as an
        option of its own prints the help, wherever it is before --."""
        jar = ["--main-jar", self.jar]
        java = b"[JavaOptions]\njava-options=%s\n"
        args = b"[ArgOptions]\narguments=%s\n"
        rows = [
            # (label, arguments after the common ones, text the configuration holds, or None
            # for the help)
            ("--argument -h", jar + ["--argument", "-h"], args % b"-h"),
            ("--argument=-h", jar + ["--argument=-h"], args % b"-h"),
            ("--java-option -h", jar + ["--java-option", "-h"], java % b"-h"),
            ("--java-option --help", jar + ["--java-option", "--help"], java % b"--help"),
            ("--java-option=--help", jar + ["--java-option=--help"], java % b"--help"),
            ("an argument that is an option of the tool's", jar + ["--argument", "--quiet"],
             args % b"--quiet"),
            ("-h of its own after a value -h", jar + ["--argument", "-h", "-h"], None),
            ("--help of its own first", ["--help"] + jar, None),
            ("-h in place of a value that cannot be an option", ["--app-version", "-h"] + jar,
             None),
        ]
        for label, extra, text in rows:
            with self.subTest(label):
                shutil.rmtree(self.out, ignore_errors=True)
                made = make_bundle(self.base + ["--runtime", ARGS.runtime] + extra)
                self.assertEqual((made.returncode, made.stderr), (0, ""))
                if text is None:
                    self.assertTrue(made.stdout.startswith("usage: make-bundle.sh "),
                                    made.stdout)
                    self.assertFalse(os.path.exists(self.out))
                    continue
                self.assertEqual(made.stdout, self.bundle + "\n")
                with open(os.path.join(self.bundle, "Contents/app", NAME + ".cfg"), "rb") as f:
                    self.assertIn(b"\n\n" + text, f.read())

    def test_command_line_refused(self):
        out = os.path.join(self.tmp, "refused")
        base = base_args(out)
        runtime = ["--runtime", ARGS.runtime]
        main = ["--main-jar", self.jar]
        cfg = os.path.join(self.tmp, "tool.cfg")
        with open(cfg, "w") as f:
            f.write("[Application]\napp.mainclass=probe.Probe\n")
        wide = os.path.join(self.tmp, "wide.png")
        with open(wide, "wb") as f:
            f.write(png(600, 512))
        rows = [
            (runtime + ["--java-option=-Xmx1g"], 2, "nothing to start: give --main-jar, "
             "--main-class or --main-module (or --config)"),
            (runtime + main + ["--config", cfg], 2,
             "--config cannot go with --main-jar: give the configuration one way"),
            (runtime + main + ["--jdk", ARGS.jdk], 2,
             "--runtime cannot go with --jdk: give one runtime"),
            (main + ["--jdk", ARGS.jdk, "--link-runtime"], 2, "--link-runtime cannot go with --jdk"),
            (runtime + main + ["--add-modules", "java.base"], 2, "--add-modules needs --jdk"),
            (main + ["--jdk", ARGS.jdk, "--add-modules", "java.base,,x"], 2,
             "--add-modules takes module names separated by ',': java.base,,x"),
            (runtime + main + ["--java-option", "-Da=1\n-Db=2"], 2,
             "--java-option holds a line feed, which the configuration file cannot hold"),
            (runtime + main + ["--argument", "a\rb"], 2,
             "--argument holds a carriage return, which the configuration file cannot hold"),
            (runtime + main + ["--main-module", "m"], 2, "--main-module cannot go with --main-jar"),
            (runtime + main + ["--class-path", self.jar], 2, "--main-jar %s and --class-path %s "
             "would both be Contents/app/probe.jar" % (self.jar, self.jar)),
            (runtime + main + ["--app", self.jar], 2, "--main-jar %s and --app %s "
             "would both be Contents/app/probe.jar" % (self.jar, self.jar)),
            (runtime + main + ["--add-launcher", "Tool=" + cfg, "--app", cfg[:-8] + "Tool.cfg"],
             2, "--app %sTool.cfg would replace the launcher configuration Tool.cfg" % cfg[:-8]),
            (runtime + main + ["--add-launcher", "Tool=" + cfg, "--add-launcher", "tool=" + cfg],
             2, "--add-launcher tool: --add-launcher names that launcher already"),
            (runtime + main + ["--add-launcher", NAME + "=" + cfg], 2,
             "--add-launcher %s: --name names that launcher already" % NAME),
            (runtime + main + ["--add-launcher", "a/b=" + cfg], 2,
             "bad launcher name for --add-launcher: a/b"),
            (runtime + main + ["--file-type", "note:Note:Owner"], 2,
             "--file-type role must be Editor or Viewer: note:Note:Owner"),
            (runtime + main + ["--url-scheme", "2go"], 2, "--url-scheme must be a letter followed "
             "by letters, digits, '+', '-' or '.': '2go'"),
            (runtime + main + ["--category", "public.app-category.utility"], 2,
             "--category is not one of Apple's application categories: "
             "public.app-category.utility; did you mean public.app-category.utilities?"),
            (["--no-plist", "--file-type", "note:Note"] + runtime + main, 2,
             "--no-plist cannot go with --file-type"),
            (["--no-plist", "--add-launcher", "Tool=" + cfg] + runtime + main, 2,
             "--no-plist cannot go with --add-launcher"),
            (runtime + ["--main-jar", self.bare_jar], 1,
             "%s has no Main-Class in its manifest; give --main-class" % self.bare_jar),
            (runtime + main + ["--add-launcher", "Tool=" + cfg + ".x"], 1,
             "configuration file not found for --add-launcher Tool: %s.x" % cfg),
            (main + ["--jdk", ARGS.runtime], 1,
             "no bin/jlink in the JDK (a runtime image is no JDK): " + ARGS.runtime),
            (main + ["--jdk", ARGS.jdk, "--add-modules", "no.such.module"], 1, None),
            (runtime + main + ["--icon", wide], 1,
             "the icon %s is 600x512 pixels; a PNG icon must be 512x512 or 1024x1024" % wide),
        ]
        for args, code, line in rows:
            with self.subTest(line or args[-1]):
                given = base[:-2] + args if "--no-plist" in args else base + args
                result = make_bundle(given)
                self.assertEqual((result.returncode, result.stdout), (code, ""), result.stderr)
                if line is None:
                    self.assertTrue(result.stderr.startswith("make-bundle.sh: jlink failed: "))
                    self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                else:
                    self.assertEqual(result.stderr, "make-bundle.sh: " + line + "\n")
                self.assertEqual(os.listdir(out) if os.path.isdir(out) else [], [])

    def test_configuration_options_refused(self):
        from tarnwick import config
        from tarnwick.errors import ToolError, UsageError
        bad = os.path.join(self.tmp, "bad.jar")
        with open(bad, "wb") as f:
            f.write(b"PK\x03\x04 broken")
        usage = [
            (options(config="x.cfg", java_option=["-Xmx1g"]),
             "--config cannot go with --java-option: give the configuration one way"),
            (options(), "nothing to start: give --main-jar, --main-class or --main-module "
             "(or --config)"),
            (options(java_option=["-Xmx1g"]), "nothing to start: give --main-jar, --main-class "
             "or --main-module (or --config)"),
            (options(main_module="m", main_class="a.B"), "--main-module cannot go with --main-class"),
            (options(main_class="a.B", java_option=["-Da=1\n-Db=2"]),
             "--java-option holds a line feed, which the configuration file cannot hold"),
            (options(main_class="a.B", argument=["a\rb"]),
             "--argument holds a carriage return, which the configuration file cannot hold"),
            (options(main_class="a.B\0"),
             "--main-class holds a NUL byte, which the configuration file cannot hold"),
            (options(main_jar="a\nb.jar"),
             "--main-jar holds a line feed, which the configuration file cannot hold"),
            (options(main_class="a.B", java_option=[""]), "empty value for --java-option"),
            (options(main_class="a b"), "--main-class is not a Java class name: a b"),
            (options(main_module="m/"), "--main-module takes MODULE or MODULE/CLASS: m/"),
            (options(main_jar="a/x.jar", class_path=["b/X.jar"]),
             "--main-jar a/x.jar and --class-path b/X.jar would both be Contents/app/X.jar"),
            (options(main_class="a.B", class_path=["lib/$APPDIR.jar"]),
             "--class-path lib/$APPDIR.jar: the launcher would expand the $ name in it"),
            (options(main_class="a.B", module_path=["a:b"]),
             "--module-path a:b: ':' separates path list entries"),
            (options(main_class="a.B", class_path=["/"]),
             "--class-path needs a file or folder with a name: /"),
        ]
        for opts, line in usage:
            with self.subTest(line):
                with self.assertRaises(UsageError) as caught:
                    config.check_options(opts)
                self.assertEqual(str(caught.exception), line)
        # A manifest that inflates to 40 MiB from 40 KB.
        bomb = os.path.join(self.tmp, "bomb.jar")
        with zipfile.ZipFile(bomb, "w", zipfile.ZIP_DEFLATED) as archive:
            with archive.open("META-INF/MANIFEST.MF", "w", force_zip64=True) as f:
                for _ in range(40):
                    f.write(b"X" * (1 << 20))
        files = [
            (options(main_jar=bomb), "the manifest of %s is larger than 16 MiB" % bomb),
            (options(main_jar=self.bare_jar),
             "%s has no Main-Class in its manifest; give --main-class" % self.bare_jar),
            (options(main_jar=bad), "not a JAR: %s: File is not a zip file" % bad),
            (options(main_class="a.B", class_path=[bad + ".x"]),
             "--class-path not found: %s.x" % bad),
            (options(main_jar=self.mods), "--main-jar is not a file: %s" % self.mods),
        ]
        for opts, line in files:
            with self.subTest(line):
                with self.assertRaises(ToolError) as caught:
                    config.check_files(opts)
                self.assertEqual(str(caught.exception), line)

    def test_launcher_names_refused(self):
        from tarnwick import launchers
        from tarnwick.errors import UsageError
        rows = [
            (["tool"], "--add-launcher takes NAME=CONFIG or NAME:CLASS: tool"),
            (["tool="], "--add-launcher takes NAME=CONFIG or NAME:CLASS: tool="),
            (["=x.cfg"], "bad launcher name for --add-launcher: "),
            (["a/b=x.cfg"], "bad launcher name for --add-launcher: a/b"),
            ([".=x.cfg"], "bad launcher name for --add-launcher: ."),
            (["a\tb=x.cfg"], "control character in --add-launcher"),
            (["a\x9bb=x.cfg"], "control character in --add-launcher"),
            (["Tool.app=x.cfg"], "--add-launcher takes the name without .app: Tool.app"),
            (["probe=x.cfg"], "--add-launcher probe: --name names that launcher already"),
            (["Tool=a.cfg", "TOOL=b.cfg"],
             "--add-launcher TOOL: --add-launcher names that launcher already"),
        ]
        for values, line in rows:
            with self.subTest(line):
                with self.assertRaises(UsageError) as caught:
                    launchers.parse(values, NAME)
                self.assertEqual(str(caught.exception), line)


class RuntimeFromJdkTest(unittest.TestCase):
    """jlink's image with the modules jdeps finds, started for real: the console example and the
    Swing one (under Xvfb)."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="jdk-runtime-test-")
        examples = os.path.join(ARGS.source, "examples")
        cls.hello = os.path.join(cls.tmp, "hello.jar")
        compile_jar({"hello/Hello.java": read(os.path.join(examples, "hello/src/hello/Hello.java"))},
                    cls.hello, os.path.join(cls.tmp, "hello"), "hello.Hello")
        ledger_src = os.path.join(examples, "ledger/src/ledger")
        cls.ledger = os.path.join(cls.tmp, "ledger.jar")
        compile_jar({"ledger/" + n: read(os.path.join(ledger_src, n))
                     for n in sorted(os.listdir(ledger_src))},
                    cls.ledger, os.path.join(cls.tmp, "ledger"))
        # Two modules, one requiring the other: jdeps must read them as modules.
        cls.mods = os.path.join(cls.tmp, "mods")
        os.makedirs(cls.mods)
        compile_jar({"module-info.java": "module a { exports a; requires java.sql; }\n",
                     "a/A.java": "package a;\npublic class A {\n"
                     "    public static java.sql.Date day() { return null; }\n}\n"},
                    os.path.join(cls.mods, "a.jar"), os.path.join(cls.tmp, "a"))
        compile_jar({"module-info.java": "module b { requires a; requires java.net.http; }\n",
                     "b/B.java": "package b;\npublic class B {\n    public static void main("
                     "String[] x) {\n        a.A.day();\n"
                     "        java.net.http.HttpClient.newHttpClient();\n    }\n}\n"},
                    os.path.join(cls.mods, "b.jar"), os.path.join(cls.tmp, "b"),
                    module_path=cls.mods)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_modules_chosen(self):
        from tarnwick import runtime
        from tarnwick.errors import UsageError
        rows = [
            (None, [self.hello], ["java.base"]),
            (None, [self.hello, self.ledger], ["java.base", "java.desktop"]),
            ("+jdk.localedata,java.base", [self.ledger], ["java.base", "java.desktop",
                                                          "jdk.localedata"]),
            ("java.base,jdk.zipfs", [self.ledger], ["java.base", "jdk.zipfs"]),
            (None, [], ["java.base"]),
        ]
        rows = [(given, paths, [], expected) for given, paths, expected in rows] + [
            (None, [], [self.mods], ["java.base", "java.net.http", "java.sql"]),
            ("+jdk.zipfs", [self.ledger], [self.mods],
             ["java.base", "java.desktop", "java.net.http", "java.sql", "jdk.zipfs"]),
        ]
        version = runtime.java_major(ARGS.jdk)
        for given, paths, module_path, expected in rows:
            with self.subTest(given=given, paths=paths, module_path=module_path):
                self.assertEqual(runtime.choose_modules(ARGS.jdk, given, paths, version,
                                                        module_path), expected)
        # A macOS JDK bundle keeps its home in Contents/Home.
        bundle = os.path.join(self.tmp, "Some.jdk")
        os.makedirs(os.path.join(bundle, "Contents"))
        os.symlink(ARGS.jdk, os.path.join(bundle, "Contents", "Home"))
        self.assertEqual(runtime.jdk_home(bundle), os.path.join(bundle, "Contents", "Home"))
        for bad in ["", "+", "java.base,", "java base", "+a,,b"]:
            with self.subTest(bad=bad):
                with self.assertRaises(UsageError):
                    runtime.parse_modules(bad)

    def test_examples_bundled_from_the_jdk(self):
        display = shutil.which("xvfb-run") is not None
        if not display:
            print("no xvfb-run (Debian package xvfb): the Swing example runs headless only",
                  file=sys.stderr)
        tool_cfg = os.path.join(self.tmp, "tool.cfg")
        with open(tool_cfg, "w") as f:
            f.write("[Application]\napp.mainclass=hello.Hello\napp.classpath=$APPDIR/hello.jar\n"
                    "[ArgOptions]\narguments=from the tool\n")
        out = os.path.join(os.path.realpath(self.tmp), "out")
        rows = [
            # name, make-bundle's options, the modules it must choose, a line the app prints
            ("Hello", ["--main-jar", self.hello, "--main-class", "hello.Hello",
                       "--add-launcher", "Hello Tool=" + tool_cfg],
             "java.base", "arguments: 0"),
            ("Ledger", ["--main-jar", self.ledger, "--main-class", "ledger.Ledger",
                        "--argument", "--exit-after-start"]
             + ([] if display else ["--java-option=-Djava.awt.headless=true"]),
             "java.base,java.desktop", "ledger: window shown" if display else None),
        ]
        for name, options, modules, line in rows:
            with self.subTest(name):
                made = make_bundle(["--name", name, "--launcher", ARGS.launcher, "--jdk", ARGS.jdk,
                                    "--output", out, "--identifier", "com.example." + name.lower()]
                                   + options)
                self.assertEqual(made.returncode, 0, made.stderr)
                bundle = os.path.join(out, name + ".app")
                self.assertEqual(made.stdout, bundle + "\n")
                # Notes of modules jdeps cannot see may follow (Ledger formats dates).
                self.assertRegex(made.stderr, r"^runtime: %s \(jdeps\), \d+\.\d MB\n"
                                 r"(note: jdeps cannot see [^\n]*\n)*$" % modules)
                listed = subprocess.run(
                    [os.path.join(bundle, "Contents/runtime/Contents/Home/bin/java"),
                     "--list-modules"], capture_output=True, text=True).stdout
                self.assertLessEqual(set(modules.split(",")),
                                     {m.split("@")[0] for m in listed.split()})
                launched = launch(bundle, name, display=display and name == "Ledger")
                if line is None:  # headless: the window cannot open, as the app says
                    self.assertIn("HeadlessException", launched.stderr)
                    continue
                self.assertEqual(launched.returncode, 0, launched.stderr)
                self.assertTrue(any(l.startswith(line) for l in launched.stdout.splitlines()),
                                launched.stdout)
        tool = launch(os.path.join(out, "Hello.app"), "Hello Tool")
        self.assertEqual(tool.returncode, 0, tool.stderr)
        self.assertIn("  [0] from the tool", tool.stdout.splitlines())
        self.assertIn("launcher: %s/Hello.app/Contents/MacOS/Hello Tool" % out,
                      tool.stdout.splitlines())


    def test_training_takes_the_main_launcher_only(self):
        jdk = newest_jdk(24)
        if jdk is None:
            self.skipTest("no JDK 24 or later, whose runtimes take a class cache")
        tool_cfg = os.path.join(self.tmp, "train-tool.cfg")
        with open(tool_cfg, "wb") as f:
            f.write(b"[Application]\napp.mainclass=hello.Hello\napp.classpath=$APPDIR/hello.jar\n")
        out = os.path.join(self.tmp, "trained")
        made = make_bundle(["--name", "Hello", "--launcher", ARGS.launcher, "--jdk", jdk,
                            "--main-jar", self.hello, "--add-launcher", "Tool=" + tool_cfg,
                            "--output", out, "--identifier", "com.example.hello", "--train",
                            "--quiet"])
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertIn("make-bundle.sh: warning: --train trains the launcher Hello only; Tool "
                      "starts without a class cache\n", made.stderr)
        # Every launcher's configuration is checked; the trained one's cache is not older.
        self.assertNotIn(": warning: cache", made.stderr)
        self.assertEqual(check_bundle(os.path.join(out, "Hello.app")),
                         (0, "0 errors, 0 warnings\n"))
        app = os.path.join(out, "Hello.app/Contents/app")
        with open(os.path.join(app, "Hello.cfg"), "rb") as f:
            self.assertIn(b"-XX:AOTCache=$APPDIR/Hello.aot", f.read())
        with open(os.path.join(app, "Tool.cfg"), "rb") as f:
            self.assertEqual(f.read(), read(tool_cfg).encode())
        self.assertEqual(launch(os.path.join(out, "Hello.app"), "Tool").returncode, 0)

    def test_signed_and_trained(self):
        """--sign with --train (codesign a recording stand-in): the JAR's native library is
        signed before the training run, and what codesign rewrites in Contents/app afterwards
        leaves the cache no older than it, so that the finished bundle checks clean."""
        jdk = newest_jdk(24)
        if jdk is None:
            self.skipTest("no JDK 24 or later, whose runtimes take a class cache")
        import macos_standins
        work = tempfile.mkdtemp(dir=self.tmp)
        macos_standins.install(os.path.join(work, "bin"), ["codesign"])
        dylib = b"\xcf\xfa\xed\xfe\x0c\x00\x00\x01\x00\x00\x00\x00\x06\x00\x00\x00" + bytes(16)
        natives = os.path.join(work, "natives.jar")
        with zipfile.ZipFile(natives, "w") as z:
            z.writestr("darwin/libnative.dylib", dylib)
        plain = os.path.join(work, "libplain.dylib")
        with open(plain, "wb") as f:
            f.write(dylib)
        out = os.path.join(work, "out")
        env = dict(launch_env(), STANDIN_LOG=os.path.join(work, "calls.log"),
                   PATH=os.path.join(work, "bin") + os.pathsep + os.environ["PATH"])
        made = subprocess.run(
            [os.path.join(ARGS.source, "scripts", "make-bundle.sh"), "--name", "Hello",
             "--launcher", ARGS.launcher, "--jdk", jdk, "--main-jar", self.hello, "--app",
             natives, "--app", plain, "--output", out, "--identifier", "com.example.hello",
             "--sign", "Developer ID Application: Example Ltd (AB12CD34EF)", "--train",
             "--progress"], capture_output=True, text=True, env=env, timeout=600)
        self.assertEqual(made.returncode, 0, made.stderr)
        # Each phase's start line; one that other output broke ends in a line of its own.
        start = re.compile(r"\[\d+/\d+\] ([a-z ]+?)(: .*)? \.\.\.( \d+\.\d s)?")
        started = [m.group(1) for m in map(start.fullmatch, made.stderr.splitlines()) if m]
        self.assertEqual(started, ["inputs", "assemble", "runtime", "plist", "sign jars", "train",
                                   "check", "sign", "install"])
        bundle = os.path.join(out, "Hello.app")
        app = os.path.join(bundle, "Contents/app")
        with open(os.path.join(app, "libplain.dylib"), "rb") as f:
            self.assertEqual(f.read(), dylib + b"<signed>")
        with zipfile.ZipFile(os.path.join(app, "natives.jar")) as z:
            self.assertEqual(z.read("darwin/libnative.dylib"), dylib + b"<signed>")
        self.assertTrue(os.path.isfile(os.path.join(app, "Hello.aot")))
        self.assertNotIn(": warning: cache", made.stderr)
        self.assertEqual(check_bundle(bundle), (0, "0 errors, 0 warnings\n"))


class OpenerExampleTest(unittest.TestCase):
    """examples/opener bundled with its document types, URL scheme, PNG icon and category, and
    started; on Linux no Apple events come, which it says."""

    def test_opener(self):
        tmp = tempfile.mkdtemp(prefix="opener-test-")
        self.addCleanup(shutil.rmtree, tmp)
        jar = os.path.join(tmp, "opener.jar")
        source = os.path.join(ARGS.source, "examples/opener/src/opener/Opener.java")
        compile_jar({"opener/Opener.java": read(source)}, jar, os.path.join(tmp, "build"),
                    "opener.Opener")
        icon = os.path.join(tmp, "opener.png")
        with open(icon, "wb") as f:
            f.write(png(512, 512))
        display = shutil.which("xvfb-run") is not None
        made = make_bundle(
            ["--name", "Opener", "--launcher", ARGS.launcher, "--jdk", ARGS.jdk,
             "--main-jar", jar, "--output", tmp, "--identifier", "com.example.opener",
             "--file-type", "note,notes:Opener Note", "--file-type", "olog:Opener Log:Viewer",
             "--url-scheme", "opener", "--url-scheme", "x-opener+v2", "--icon", icon,
             "--category", "public.app-category.productivity", "--argument", "--exit-after-start"]
            + ([] if display else ["--java-option=-Djava.awt.headless=true"]))
        self.assertEqual(made.returncode, 0, made.stderr)
        bundle = made.stdout.rstrip("\n")
        with open(os.path.join(bundle, "Contents/Info.plist"), "rb") as f:
            info = plistlib.load(f, fmt=plistlib.FMT_XML)
        self.assertEqual(info["CFBundleDocumentTypes"], [
            {"CFBundleTypeName": "Opener Note", "CFBundleTypeRole": "Editor",
             "LSHandlerRank": "Owner",
             "LSItemContentTypes": ["com.example.opener.note", "com.example.opener.notes"]},
            {"CFBundleTypeName": "Opener Log", "CFBundleTypeRole": "Viewer",
             "LSHandlerRank": "Owner", "LSItemContentTypes": ["com.example.opener.olog"]}])
        self.assertEqual([(t["UTTypeIdentifier"], t["UTTypeConformsTo"],
                           t["UTTypeTagSpecification"]) for t in info["UTExportedTypeDeclarations"]],
                         [("com.example.opener." + e, ["public.data"],
                           {"public.filename-extension": [e]}) for e in ("note", "notes", "olog")])
        self.assertEqual(info["CFBundleURLTypes"], [
            {"CFBundleURLName": "com.example.opener",
             "CFBundleURLSchemes": ["opener", "x-opener+v2"]}])
        self.assertEqual(info["LSApplicationCategoryType"], "public.app-category.productivity")
        self.assertEqual(info["CFBundleIconFile"], "Opener.icns")
        with open(os.path.join(bundle, "Contents/Resources/Opener.icns"), "rb") as f:
            self.assertEqual(f.read(12)[8:], b"ic09")
        launched = launch(bundle, "Opener", display=display)
        self.assertEqual(launched.returncode, 0, launched.stderr)
        self.assertIn("opener: arguments [--exit-after-start]", launched.stdout.splitlines())

        # --plist-extra merges last: its document types replace those of --file-type.
        extra = os.path.join(tmp, "extra.plist")
        own = [{"CFBundleTypeName": "Mine", "LSItemContentTypes": ["public.plain-text"]}]
        with open(extra, "wb") as f:
            plistlib.dump({"CFBundleDocumentTypes": own}, f)
        made = make_bundle(["--name", "Opener", "--launcher", ARGS.launcher, "--runtime",
                            ARGS.runtime, "--main-jar", jar, "--output", tmp, "--identifier",
                            "com.example.opener", "--file-type", "note:Note", "--plist-extra",
                            extra])
        self.assertEqual(made.returncode, 0, made.stderr)
        with open(os.path.join(bundle, "Contents/Info.plist"), "rb") as f:
            info = plistlib.load(f, fmt=plistlib.FMT_XML)
        self.assertEqual(info["CFBundleDocumentTypes"], own)
        self.assertEqual(info["UTExportedTypeDeclarations"][0]["UTTypeIdentifier"],
                         "com.example.opener.note")


class MakeRuntimeTest(unittest.TestCase):
    """scripts/make-runtime.sh replaces only what it made: a runtime image."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="make-runtime-test-")
        self.script = os.path.join(ARGS.source, "scripts", "make-runtime.sh")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def run_script(self, *args):
        return subprocess.run([self.script] + list(args), capture_output=True, text=True,
                              timeout=300)

    def test_outputs(self):
        jlink = jdk_tool("jlink")
        notes = os.path.join(self.tmp, "notes")
        os.makedirs(notes)
        with open(os.path.join(notes, "todo.txt"), "w") as f:
            f.write("keep me\n")
        plain = os.path.join(self.tmp, "plain")
        with open(plain, "w") as f:
            f.write("keep me\n")
        image = os.path.join(self.tmp, "image")
        empty = os.path.join(self.tmp, "empty")
        os.makedirs(empty)
        rows = [
            ("a folder of the user's", [notes, jlink], 1,
             "make-runtime.sh: %s is not empty and not a runtime image; not replacing it\n" % notes),
            ("a file", [plain, jlink], 1, "make-runtime.sh: not a folder: %s\n" % plain),
            ("a folder that cannot be made", [os.path.join(plain, "rt"), jlink], 1, None),
            ("a new image", [image, jlink], 0, ""),
            ("an earlier image, replaced", [image, jlink, "java.base,java.logging"], 0, ""),
            ("an image kept when jlink fails", [image, jlink, "no.such.module"], 1, None),
            ("an empty folder", [empty, jlink], 0, ""),
            ("no output", [], 2, "usage: make-runtime.sh OUTPUT [JLINK [MODULES]]\n"),
            ("an option", ["--output", image], 2,
             "usage: make-runtime.sh OUTPUT [JLINK [MODULES]]\n"),
            ("a bad module list", [image, jlink, "java.base,"], 2,
             "make-runtime.sh: MODULES takes module names separated by ',': java.base,\n"),
        ]
        for label, args, code, stderr in rows:
            with self.subTest(label):
                result = self.run_script(*args)
                self.assertEqual(result.returncode, code, result.stderr)
                if stderr is None:
                    self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                else:
                    self.assertEqual(result.stderr, stderr)
        with open(os.path.join(notes, "todo.txt")) as f:
            self.assertEqual(f.read(), "keep me\n")
        with open(plain) as f:
            self.assertEqual(f.read(), "keep me\n")
        for made in (image, empty):
            self.assertTrue(os.path.isfile(os.path.join(made, "lib/server/classes.jsa")))
            self.assertTrue(os.path.exists(os.path.join(made, "lib/libjli.dylib")))
        listed = subprocess.run([os.path.join(image, "bin/java"), "--list-modules"],
                                capture_output=True, text=True).stdout
        self.assertIn("java.logging", listed)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["empty", "image", "notes", "plain"])

    def test_help(self):
        for flag in ("-h", "--help"):
            result = self.run_script(flag)
            self.assertEqual((result.returncode, result.stderr), (0, ""))
            self.assertTrue(result.stdout.startswith("usage: make-runtime.sh OUTPUT"))


class InfoPlistPartsTest(unittest.TestCase):
    """Document types, URL schemes, categories and PNG icons, as Info.plist and Finder read them."""

    def test_document_types_and_url_schemes(self):
        from tarnwick import doctypes
        parsed = doctypes.check(["note,notes:Tarnwick Note", "tlog:Log (read only):Viewer"],
                                ["tarnwick", "x-notes+v1.2"])
        keys = doctypes.plist_keys("com.example.notes", parsed, ["tarnwick", "x-notes+v1.2"])
        read = plistlib.loads(plistlib.dumps(keys, fmt=plistlib.FMT_XML))
        self.assertEqual(read["CFBundleDocumentTypes"], [
            {"CFBundleTypeName": "Tarnwick Note", "CFBundleTypeRole": "Editor",
             "LSHandlerRank": "Owner",
             "LSItemContentTypes": ["com.example.notes.note", "com.example.notes.notes"]},
            {"CFBundleTypeName": "Log (read only)", "CFBundleTypeRole": "Viewer",
             "LSHandlerRank": "Owner", "LSItemContentTypes": ["com.example.notes.tlog"]}])
        self.assertEqual(read["UTExportedTypeDeclarations"][1], {
            "UTTypeIdentifier": "com.example.notes.notes", "UTTypeDescription": "Tarnwick Note",
            "UTTypeConformsTo": ["public.data"],
            "UTTypeTagSpecification": {"public.filename-extension": ["notes"]}})
        self.assertEqual(len(read["UTExportedTypeDeclarations"]), 3)
        self.assertEqual(read["CFBundleURLTypes"], [
            {"CFBundleURLName": "com.example.notes", "CFBundleURLSchemes": ["tarnwick", "x-notes+v1.2"]}])
        self.assertEqual(doctypes.plist_keys("com.example.notes", [], []), {})

    def test_document_types_refused(self):
        from tarnwick import doctypes
        from tarnwick.errors import UsageError
        form = doctypes.FILE_TYPE_FORM
        rows = [
            (["notes"], [], "%s: notes" % form),
            (["notes:"], [], "%s: notes:" % form),
            (["notes:A:B:C"], [], "--file-type role must be Editor or Viewer: notes:A:B:C"),
            (["notes:A:Editor:x"], [], "--file-type content type must be a type identifier such "
             "as public.plain-text: notes:A:Editor:x"),
            (["notes:Notes:Owner"], [], "--file-type role must be Editor or Viewer: notes:Notes:Owner"),
            ([".notes:Notes"], [], "--file-type takes extensions without the dot: .notes:Notes"),
            (["no tes:Notes"], [], "--file-type extension may hold only A-Z a-z 0-9 - and '.' "
             "inside: 'no tes' in no tes:Notes"),
            (["a,:Notes"], [], "--file-type extension may hold only A-Z a-z 0-9 - and '.' "
             "inside: '' in a,:Notes"),
            (["notes:Notes", "NOTES:Other"], [], "--file-type gives the extension NOTES twice"),
            (["notes:A\tB"], [], "control character in the --file-type description: 'notes:A\\tB'"),
            ([], ["1notes"], "--url-scheme must be a letter followed by letters, digits, "
             "'+', '-' or '.': '1notes'"),
            ([], ["no_tes"], "--url-scheme must be a letter followed by letters, digits, "
             "'+', '-' or '.': 'no_tes'"),
            ([], ["notes:"], "--url-scheme must be a letter followed by letters, digits, "
             "'+', '-' or '.': 'notes:'"),
            ([], ["notes", "Notes"], "--url-scheme gives Notes twice"),
        ]
        for file_types, schemes, line in rows:
            with self.subTest(line):
                with self.assertRaises(UsageError) as caught:
                    doctypes.check(file_types, schemes)
                self.assertEqual(str(caught.exception), line)

    def test_categories(self):
        from tarnwick import categories
        from tarnwick.errors import UsageError
        for good in ("public.app-category.productivity", "public.app-category.word-games",
                     "public.app-category.developer-tools"):
            self.assertEqual(categories.check_category(good), good)
        rows = [
            ("public.app-category.productivty", "; did you mean public.app-category.productivity?"),
            ("productivity", "; did you mean public.app-category.productivity?"),
            ("public.app-category.Productivity", "; did you mean public.app-category.productivity?"),
            ("com.example.qqq", " (public.app-category.productivity, ...)"),
        ]
        for value, hint in rows:
            with self.subTest(value):
                with self.assertRaises(UsageError) as caught:
                    categories.check_category(value)
                self.assertEqual(str(caught.exception), "--category is not one of Apple's "
                                 "application categories: " + value + hint)

    def test_png_icons(self):
        from tarnwick import icns
        from tarnwick.errors import ToolError
        tmp = tempfile.mkdtemp(prefix="icns-test-")
        self.addCleanup(shutil.rmtree, tmp)

        def write(name, data):
            path = os.path.join(tmp, name)
            with open(path, "wb") as f:
                f.write(data)
            return path

        for size, kind in ((512, b"ic09"), (1024, b"ic10")):
            with self.subTest(size=size):
                data = png(size, size)
                made = icns.icns_from_png(write("%d.png" % size, data))
                self.assertEqual(made[:4], b"icns")
                self.assertEqual(struct.unpack(">I", made[4:8])[0], len(made))
                self.assertEqual(made[8:12], kind)
                self.assertEqual(struct.unpack(">I", made[12:16])[0], len(made) - 8)
                self.assertEqual(made[16:], data)
        sizes = "a PNG icon must be 512x512 or 1024x1024"
        rows = [
            ("256.png", png(256, 256), "the icon %s is 256x256 pixels; " + sizes),
            ("wide.png", png(1024, 512), "the icon %s is 1024x512 pixels; " + sizes),
            ("2048.png", png(2048, 2048), "the icon %s is 2048x2048 pixels; " + sizes),
            ("short.png", b"\x89PNG\r\n\x1a\n", "not a PNG file: %s"),
            ("gif.png", b"GIF89a" + bytes(40), "not a PNG file: %s"),
        ]
        for name, data, line in rows:
            with self.subTest(name):
                path = write(name, data)
                with self.assertRaises(ToolError) as caught:
                    icns.icns_from_png(path)
                self.assertEqual(str(caught.exception), line % path)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--source", "--launcher", "--checker", "--runtime", "--jdk"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    sys.path.insert(0, os.path.join(ARGS.source, "scripts"))
    unittest.main(argv=[sys.argv[0]] + rest)
