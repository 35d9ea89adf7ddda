#!/usr/bin/env python3
"""make-bundle's assembly against a plain `cp -R` of the same tree.

    bench/packaging/assemble.py [--files N] [--rounds R] [--smoke]

Makes an application folder of N small files (default 150,000: 300 folders of 500 files of
64 bytes), then in each round times `cp -R` of it and a whole make-bundle run that copies it with
--app (the built launcher and a stand-in runtime, --no-plist --no-check), alternating which goes first, on
the same file system. Prints the median of each and their ratio; the target is a ratio of at most
1.5. --smoke is a short run of 2,000 files and one round, for CI, which fails only on an error."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.path.join(ROOT, "scripts/make-bundle.py")


def built_launcher():
    """The launcher of the default preset, built when it is not there: make-bundle takes only
    this project's launcher."""
    launcher = os.path.join(ROOT, "build/default/bin/applauncher")
    if not os.path.exists(launcher):
        subprocess.run(["cmake", "--preset", "default"], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "default", "--target", "applauncher"],
                       cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    return launcher


def make_tree(top, files):
    per_folder = 500
    payload = b"x" * 64
    for i in range(0, files, per_folder):
        folder = os.path.join(top, "d%04d" % (i // per_folder))
        os.makedirs(folder)
        for j in range(min(per_folder, files - i)):
            with open(os.path.join(folder, "f%03d.class" % j), "wb") as f:
                f.write(payload)


def timed(argv):
    start = time.monotonic()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=150000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    if args.smoke:
        args.files, args.rounds = 2000, 1
    work = tempfile.mkdtemp(prefix="bench-assemble-")
    try:
        tree = os.path.join(work, "app")
        make_tree(tree, args.files)
        runtime = os.path.join(work, "runtime")
        os.makedirs(os.path.join(runtime, "lib"))
        open(os.path.join(runtime, "lib/libjli.so"), "wb").close()
        launcher = built_launcher()
        cfg = os.path.join(work, "Bench.cfg")
        with open(cfg, "w") as f:
            f.write("[Application]\napp.mainclass=x\n")
        out = os.path.join(work, "out")
        copy = os.path.join(work, "copy")
        tool = [sys.executable, TOOL, "--name", "Bench", "--launcher", launcher, "--runtime",
                runtime, "--config", cfg, "--output", out, "--app", tree, "--no-plist",
                "--no-check", "--quiet"]
        cp_times, tool_times = [], []
        for round_ in range(args.rounds):
            for which in ((0, 1) if round_ % 2 == 0 else (1, 0)):
                shutil.rmtree(copy, ignore_errors=True)
                shutil.rmtree(out, ignore_errors=True)
                subprocess.run(["sync"])
                if which == 0:
                    cp_times.append(timed(["cp", "-R", tree, copy]))
                else:
                    tool_times.append(timed(tool))
        copied = sum(len(f) for _, _, f in os.walk(os.path.join(out, "Bench.app/Contents/app/app")))
        if copied != args.files:
            sys.exit("assemble.py: the bundle holds %d of %d files" % (copied, args.files))
        cp, made = statistics.median(cp_times), statistics.median(tool_times)
        print("%d files, %d round(s): cp -R %.2f s, make-bundle %.2f s, ratio %.2f"
              % (args.files, args.rounds, cp, made, made / cp))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
