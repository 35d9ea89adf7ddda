#!/usr/bin/env python3
"""make-bundle's time and memory on inputs that are small and hostile.

    bench/packaging/hostile.py [--mib N] [--smoke]

Each case is one whole make-bundle run (the built launcher, a stand-in runtime and codesign), its
time and its peak memory (the largest resident set of the tool and what it ran) printed:
  plist     --plist-extra of a binary property list of about 200 bytes whose 40 levels each refer
            twice to the one below (2^40 values written out as XML)
  links     --app of 16 folders outside it, each holding two links to the next (65,536 paths)
  jar-N     --sign of a JAR holding a Mach-O entry of N MiB (default 200) that deflates to
            almost nothing, extracted, signed and written back
  jar-big   the same with 600 MiB, over the bound of 256 MiB
The targets: every case within 10 s and 100 MB. --smoke is a run with an entry of 8 MiB, for CI,
which fails only on an error."""

import argparse
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

# The tool's path and the built launcher, as the assembly benchmark beside this one has them.
from assemble import ROOT, TOOL, built_launcher  # noqa: E402

MACHO = b"\xcf\xfa\xed\xfe\x0c\x00\x00\x01" + bytes(200)


def measured(argv, env):
    """(seconds, peak resident MB, exit code) of ARGV."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    # ru_maxrss is in KiB on Linux, in bytes on macOS.
    peak = usage.ru_maxrss / (1 << 20 if sys.platform == "darwin" else 1 << 10)
    return time.monotonic() - start, peak, proc.returncode, err


def jar(path, mib):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        with z.open("libbig.dylib", "w") as f:
            f.write(MACHO)
            block = bytes(1 << 20)
            for _ in range(mib):
                f.write(block)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mib", type=int, default=200)
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    if args.smoke:
        args.mib = 8
    work = tempfile.mkdtemp(prefix="bench-hostile-")
    try:
        runtime = os.path.join(work, "runtime")
        os.makedirs(os.path.join(runtime, "lib"))
        open(os.path.join(runtime, "lib/libjli.so"), "wb").close()
        bin_dir = os.path.join(work, "bin")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "codesign"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(bin_dir, "codesign"), 0o755)
        launcher = built_launcher()
        config = os.path.join(work, "Bench.cfg")
        with open(config, "w") as f:
            f.write("[Application]\napp.mainclass=x\n")
        shared = ["x"]
        for _ in range(40):
            shared = [shared, shared]
        plist = os.path.join(work, "shared.plist")
        with open(plist, "wb") as f:
            plistlib.dump({"Shared": shared}, f, fmt=plistlib.FMT_BINARY)
        fan = os.path.join(work, "fan")
        for level in range(16):
            os.makedirs(os.path.join(fan, "l%d" % level))
            with open(os.path.join(fan, "l%d" % level, "data"), "wb") as f:
                f.write(b"d" * 1000)
            if level:
                for link in ("a", "b"):
                    os.symlink(os.path.join(fan, "l%d" % level),
                               os.path.join(fan, "l%d" % (level - 1), link))
        jars = os.path.join(work, "jars")
        os.makedirs(os.path.join(jars, "fits"))
        os.makedirs(os.path.join(jars, "over"))
        jar(os.path.join(jars, "fits/lib.jar"), args.mib)
        jar(os.path.join(jars, "over/lib.jar"), 600 if not args.smoke else 300)
        ent = os.path.join(ROOT, "macosx/native/applauncher/entitlements.plist")
        sign = ["--sign", "-", "--entitlements", ent]
        # (case, options, exit code it must end with)
        cases = [
            ("plist", ["--plist-extra", plist], 1),
            ("links", ["--app", os.path.join(fan, "l0")], 0),
            ("jar-%d" % args.mib, sign + ["--app", os.path.join(jars, "fits/lib.jar")], 0),
            ("jar-big", sign + ["--app", os.path.join(jars, "over/lib.jar")], 1),
        ]
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
        failed = False
        for name, options, want in cases:
            out = os.path.join(work, "out-" + name)
            argv = [sys.executable, TOOL, "--name", "Bench", "--launcher", launcher,
                    "--runtime", runtime, "--config", config,
                    "--output", out, "--identifier", "com.example.bench", "--no-check"] + options
            seconds, peak, code, err = measured(argv, env)
            print("%-8s %6.2f s %7.1f MB  exit %d" % (name, seconds, peak, code))
            if code != want:
                sys.stderr.write("hostile.py: %s ended with exit %d, not %d: %s\n"
                                 % (name, code, want, err.decode("utf-8", "replace").strip()))
                failed = True
            shutil.rmtree(out, ignore_errors=True)
        return 1 if failed else 0
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    sys.exit(main())
