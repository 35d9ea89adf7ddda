#!/usr/bin/env python3
"""check-bundle --notarization on hostile bundles of a few hundred bytes to a few MB: the peak
memory and the time of each run.

    bench/checker/hostile.py [--checker PATH] [--smoke]

Builds check-bundle and the launcher in the default preset (unless --checker names one), makes
each bundle with the builders of test/diagnostics/notarization_test.py (sparse files where they
hold nothing) and prints, per case, the checker's peak resident memory (from wait4) and its wall
time. The target: every case within 256 MiB, and deep trees no costlier than a shallow bundle.
Two cases look a main class up on a class path of many classes, or of JARs whose manifests name
each other in a ring.
--smoke is one small case, for CI, which fails only on an error."""

import argparse
import os
import subprocess
import sys
import tempfile
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.dont_write_bytecode = True  # nothing left in the source tree
sys.path.insert(0, os.path.join(ROOT, "test/diagnostics"))
import notarization_test as t  # noqa: E402  (the test's builders of hostile inputs)


def class_path_jar(classes, class_path):
    """A JAR of `classes` empty class entries whose manifest names `class_path`."""
    def write(path):
        with zipfile.ZipFile(path, "w") as z:
            z.writestr("META-INF/MANIFEST.MF",
                       "Manifest-Version: 1.0\nClass-Path: %s\n" % class_path)
            for i in range(classes):
                z.writestr("org/example/p%d/Class%05d.class" % (i % 50, i), b"")
    return write


def config(class_path):
    """A configuration whose main class is on none of the JARs, so that all are read."""
    return ("[Application]\napp.mainclass=org.example.p1.Class00001x\napp.classpath=%s\n"
            % class_path).encode()


def cases(smoke):
    lib = "Contents/app/lib/"
    if smoke:
        return [("100 nested folders", {"Contents/app/deep": t.nested(["d"] * 100)})]
    return [
        ("a plain bundle", {}),
        ("3,000 nested folders", {"Contents/app/deep": t.nested(["d"] * 3000)}),
        ("6,000 nested folders", {"Contents/app/deep": t.nested(["d"] * 6000)}),
        ("44 overlapping slices, 60 MiB entitlements each",
         {lib + "libover.dylib": lambda p: t.universal(p, 44, 60 << 20, True)}),
        ("the same in a JAR", {lib + "over.jar": t.zipped(
            "libover.dylib", lambda p: t.universal(p, 44, 60 << 20, True))}),
        ("44 slices one after another, 60 MiB entitlements each",
         {lib + "libmany.dylib": lambda p: t.universal(p, 44, 60 << 20, False)}),
        ("40 entries sharing one deflated 255 MiB Mach-O", {lib + "shared.jar": lambda p:
                                                           t.shared_data_zip(p, [
                                                               "l%02d" % i for i in range(40)],
                                                               255)}),
        ("one honest deflated 255 MiB Mach-O", {lib + "one.jar": lambda p: t.zeros_bomb(p, 255)}),
        # The main class looked up on the class path, and each manifest's Class-Path followed.
        ("a main class in none of 65,000 classes of one JAR",
         {lib + "huge.jar": class_path_jar(65000, ""),
          "Contents/app/Demo.cfg": config("$APPDIR/lib/huge.jar")}),
        ("2,000 JARs naming each other in a ring, 50 classes each",
         dict([(lib + "j%04d.jar" % i, class_path_jar(50, "j%04d.jar j%04d.jar" % (
             (i + 1) % 2000, (i + 7) % 2000))) for i in range(2000)],
             **{"Contents/app/Demo.cfg": config("$APPDIR/lib/j0000.jar")})),
    ]


def run(argv):
    """(peak resident MiB, seconds, exit code) of one run. A child forked from this process
    would count this one's memory in its peak, so a small interpreter in between starts it."""
    start = time.monotonic()
    with tempfile.TemporaryFile() as report:
        fd = report.fileno()
        code = subprocess.run([sys.executable, "-c", _MEASURE, str(fd)] + argv, pass_fds=(fd,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              stdin=subprocess.DEVNULL).returncode
        report.seek(0)
        peak = int(report.read() or 0)
    return peak / 1024, time.monotonic() - start, code


# Run by a fresh, small interpreter: spawns the command, waits for it with wait4 and writes its
# peak resident kilobytes to the descriptor given.
_MEASURE = """
import os, sys
fd = int(sys.argv[1])
pid = os.posix_spawn(sys.argv[2], sys.argv[2:], os.environ)
_, status, usage = os.wait4(pid, 0)
os.write(fd, str(usage.ru_maxrss).encode())
sys.exit(os.waitstatus_to_exitcode(status))
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--checker")
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    if args.checker is None:
        subprocess.run(["cmake", "--preset", "default"], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "default", "--target", "check-bundle",
                        "applauncher"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        args.checker = os.path.join(ROOT, "build/default/bin/check-bundle")
    launcher = os.path.join(os.path.dirname(args.checker), "applauncher")
    if not os.path.exists(launcher):
        launcher = args.checker  # any file that is no Mach-O launcher will do
    print("%-55s %10s %8s %5s" % ("case", "peak MiB", "seconds", "exit"))
    for what, files in cases(args.smoke):
        with tempfile.TemporaryDirectory() as tmp:
            root = t.make_bundle(tmp, launcher, files)
            try:
                mib, seconds, code = run([args.checker, "--notarization", root])
            finally:
                t.remove_deep(root)
        if code not in (0, 1):
            sys.exit("hostile.py: check-bundle exited %d on %s" % (code, what))
        print("%-55s %10.1f %8.2f %5d" % (what, mib, seconds, code), flush=True)


if __name__ == "__main__":
    main()
