#!/usr/bin/env python3
"""Times each row's command from its start to the "window shown" line, in interleaved rounds
(the row order reverses every round), and counts the classes each row loads from a class-data
archive or cache (-Xlog:class+load, given through JAVA_TOOL_OPTIONS for one extra run)."""
import argparse
import os
import shlex
import statistics
import subprocess
import sys
import time

SHOWN = b"ledger: window shown"


def time_to_shown(cmd):
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    shown = None
    for line in proc.stdout:
        if line.startswith(SHOWN):
            shown = time.perf_counter() - start
    err = proc.stderr.read()
    if proc.wait() != 0 or shown is None:
        sys.exit(f"class_cache.py: {' '.join(cmd)} failed: {err.decode(errors='replace')}")
    if err:
        sys.exit(f"class_cache.py: {' '.join(cmd)} wrote to stderr: {err.decode(errors='replace')}")
    return shown


def shared_classes(cmd, log):
    env = dict(os.environ, JAVA_TOOL_OPTIONS=f"-Xlog:class+load:file={log}")
    subprocess.run(cmd, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(log) as f:
        lines = [l for l in f if "source:" in l]
    return sum("shared objects file" in l for l in lines), len(lines)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--runs", type=int, default=21)
    p.add_argument("--row", nargs=2, action="append", metavar=("NAME", "COMMAND"), default=[])
    a = p.parse_args()
    rows = [(name, shlex.split(cmd)) for name, cmd in a.row]

    for _, cmd in rows:  # warm the file cache
        time_to_shown(cmd)
    times = {name: [] for name, _ in rows}
    for r in range(a.runs):
        for name, cmd in rows if r % 2 == 0 else reversed(rows):
            times[name].append(time_to_shown(cmd))
        print(f"round {r + 1}/{a.runs}", file=sys.stderr)

    med = {name: statistics.median(t) for name, t in times.items()}
    baseline = {"17": med.get("17 java"), "25": med.get("25 java")}
    out = [f"Median of {a.runs} interleaved runs, start to \"window shown\" (ms); ratio against "
           "plain java on the same runtime with its default archive",
           "", "| row | median | min | max | / java | classes from archive or cache |",
           "|---|---|---|---|---|---|"]
    for i, (name, cmd) in enumerate(rows):
        shared, total = shared_classes(cmd, os.path.join(a.out, f"classes-{i}.log"))
        base = baseline[name.split()[0]]
        t = times[name]
        out.append(f"| {name} | {med[name] * 1000:.0f} | {min(t) * 1000:.0f} | {max(t) * 1000:.0f} | "
                   f"{med[name] / base:.2f} | {shared} of {total} ({100 * shared / total:.0f}%) |")
    text = "\n".join(out) + "\n"
    with open(os.path.join(a.out, "summary.md"), "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
