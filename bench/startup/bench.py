#!/usr/bin/env python3
"""Measures the startup benchmark's bundles and writes the figures; run.sh prepares its inputs.

Wall time: hyperfine, in rounds whose command order alternates; run i of one command in a round is
paired with run i of the other. Instructions: callgrind over the whole process, from the dynamic
loader's first instruction to exit, with a self-cost profile grouped by where the code lives.
"""
import argparse
import json
import os
import re
import shlex
import statistics
import subprocess
import sys
from collections import defaultdict

HELLO_LINE = "hello from the startup benchmark"


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def recorded_args(launcher, record):
    """The argument vector that the launcher hands JLI_Launch, as the stand-in records it."""
    if os.path.exists(record):
        os.remove(record)
    run([launcher], env=dict(os.environ, FAKE_JLI_RECORD=record), stdout=subprocess.DEVNULL)
    args = {}
    with open(record) as f:
        for line in f:
            m = re.match(r"argv\[(\d+)\]=(.*)\n$", line)
            if m:
                args[int(m.group(1))] = m.group(2)
    return [args[i] for i in range(len(args))]


def hyperfine(name, commands, runs, rounds, warmup, out):
    """Runs the named commands in `rounds` hyperfine invocations; returns name -> [[seconds]]."""
    times = {n: [] for n, _ in commands}
    per_round = max(1, -(-runs // rounds))
    for r in range(rounds):
        order = commands if r % 2 == 0 else list(reversed(commands))
        export = os.path.join(out, f"hyperfine-{name}-{r + 1}.json")
        cmd = ["hyperfine", "--shell=none", "--style=basic", f"--warmup={warmup}",
               f"--runs={per_round}", f"--export-json={export}"]
        for n, c in order:
            cmd += ["--command-name", n, c]
        run(cmd, stdout=sys.stderr)
        with open(export) as f:
            for result in json.load(f)["results"]:
                times[result["command"]].append(result["times"])
    return times


def ratios(times, subject, baseline):
    subject_all = [t for rnd in times[subject] for t in rnd]
    baseline_all = [t for rnd in times[baseline] for t in rnd]
    pairs = [s / b for rs, rb in zip(times[subject], times[baseline]) for s, b in zip(rs, rb)]
    return {
        "subject_median_ms": statistics.median(subject_all) * 1e3,
        "baseline_median_ms": statistics.median(baseline_all) * 1e3,
        "ratio_of_medians": statistics.median(subject_all) / statistics.median(baseline_all),
        "median_paired_ratio": statistics.median(pairs),
        "pairs": len(pairs),
    }


class Callgrind:
    """Self cost (Ir) per object, source file and function of one callgrind output file."""

    def __init__(self, path):
        self.total = 0
        self.cost = defaultdict(int)  # (object, file, function) -> Ir
        names = {"ob": {}, "fl": {}, "fn": {}}
        cur = {"ob": "", "fl": "", "fn": ""}
        skip_next_cost = False
        with open(path, errors="replace") as f:
            for line in f:
                line = line.rstrip("\n")
                if not line:
                    continue
                if line.startswith("summary:") or line.startswith("totals:"):
                    self.total = int(line.split()[1])
                    continue
                m = re.match(r"(c?)(ob|fl|fi|fe|fn)=(?:\((\d+)\))?\s*(.*)$", line)
                if m:
                    called, kind, ident, name = m.groups()
                    table = "fl" if kind in ("fi", "fe") else kind
                    if ident is not None and name:
                        names[table][ident] = name
                    value = names[table].get(ident, name) if ident is not None else name
                    if not called:
                        cur[table] = value
                    continue
                if line.startswith("calls="):
                    skip_next_cost = True
                    continue
                if line[0].isdigit() or line[0] in "+-*":
                    if skip_next_cost:
                        skip_next_cost = False
                        continue
                    fields = line.split()
                    if len(fields) >= 2:
                        self.cost[(cur["ob"], cur["fl"], cur["fn"])] += int(fields[1])

    def self_total(self):
        return sum(self.cost.values())


MALLOC = re.compile(r"malloc|free|calloc|realloc|memalign|tcache|_int_|sysmalloc|brk|arena")
LOCALE = re.compile(r"locale|ios_base|basic_ios|ctype|codecvt|numpunct|moneypunct|money_|"
                    r"time_get|time_put|num_get|num_put|collate|messages|facet|stdio_filebuf|"
                    r"stdio_sync_filebuf|basic_ostream|basic_istream|__timepunct")


def category(obj, fl, fn, launcher_objects, project_root):
    base = os.path.basename(obj)
    if base.startswith("ld-linux") or base.startswith("ld-"):
        return "dynamic loader (ld.so)"
    if "vgpreload" in base:
        return "valgrind preload"
    if base.startswith("libstdc++"):
        return ("libstdc++.so: locale and iostream" if LOCALE.search(fn)
                else "libstdc++.so: other")
    if base.startswith("libgcc_s"):
        return "libgcc_s.so"
    if base.startswith("libm.") or base.startswith("libm-"):
        return "libm.so"
    if base.startswith("libc.") or base.startswith("libc-"):
        return "libc: malloc and free" if MALLOC.search(fn) else "libc: other"
    if obj in launcher_objects:
        if fl.startswith(project_root) or fl.startswith("/usr/include"):
            return "executable: own code (with inlined std templates)"
        if LOCALE.search(fn):
            return "executable: linked-in libstdc++ locale and iostream"
        return "executable: no debug info (linked-in libstdc++/libgcc, crt)"
    if base.startswith("libjli") or "fake_jli" in base:
        return "stand-in libjli"
    return "other: " + base


def profile(cg, launcher_objects, project_root):
    groups = defaultdict(int)
    for (obj, fl, fn), ir in cg.cost.items():
        groups[category(obj, fl, fn, launcher_objects, project_root)] += ir
    return sorted(groups.items(), key=lambda kv: -kv[1])


def callgrind(name, cmd, out):
    path = os.path.join(out, f"callgrind.{name}.out")
    run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={path}"] + cmd,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for inclusive in ("no", "yes"):
        with open(os.path.join(out, f"callgrind.{name}.inclusive-{inclusive}.txt"), "w") as f:
            run(["callgrind_annotate", "--auto=no", f"--inclusive={inclusive}", path], stdout=f)
    return path


def top_entries(out, name, inclusive, count):
    lines = []
    with open(os.path.join(out, f"callgrind.{name}.inclusive-{inclusive}.txt")) as f:
        for line in f:
            if re.match(r"\s*[\d,]+ \(\s*[\d.]+%\)\s+\S", line) and "PROGRAM TOTALS" not in line:
                lines.append(line.rstrip())
                if len(lines) == count:
                    break
    return lines


def check_output(cmd):
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    if HELLO_LINE not in out:
        sys.exit(f"bench.py: {cmd[0]} did not print the expected line; it printed: {out!r}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--root", required=True, help="source tree")
    p.add_argument("--min-launcher", required=True)
    p.add_argument("--standin-bundle", required=True, help="Bench.app: launcher + stand-in")
    p.add_argument("--jvm-bundle", required=True, help="BenchJvm.app: launcher + real runtime")
    p.add_argument("--runs-standin", type=int, default=300)
    p.add_argument("--runs-jvm", type=int, default=100)
    p.add_argument("--rounds", type=int, default=4)
    p.add_argument("--smoke", action="store_true",
                   help="3 runs per command in one round: checks that every step works")
    a = p.parse_args()
    warmups = {"standin": 20, "jvm": 5}
    if a.smoke:
        a.runs_standin, a.runs_jvm, a.rounds = 3, 3, 1
        warmups = {"standin": 1, "jvm": 1}
    elif min(a.runs_standin, a.runs_jvm) < 30:
        sys.exit("bench.py: at least 30 runs per command")

    exe = lambda bundle: os.path.join(bundle, "Contents/MacOS", os.path.basename(bundle)[:-4])
    lib = lambda bundle: os.path.join(bundle, "Contents/runtime/Contents/Home/lib/libjli.dylib")
    q = shlex.quote

    launcher = exe(a.standin_bundle)
    args = recorded_args(launcher, os.path.join(a.out, "standin-record.txt"))
    if not args or args[0] != launcher:
        sys.exit(f"bench.py: unexpected JLI_Launch arguments: {args}")
    jvm_args = args[1:]
    standin_lib = lib(a.standin_bundle)
    min_cmd = [a.min_launcher, standin_lib] + jvm_args

    standin_commands = [("launcher", q(launcher)),
                        ("min_launcher", " ".join(q(x) for x in min_cmd))]

    # The real-JVM bundle has the same layout, so its JVM arguments are the stand-in bundle's with
    # the bundle root replaced.
    jvm_launcher = exe(a.jvm_bundle)
    real_args = [x.replace(a.standin_bundle, a.jvm_bundle) for x in jvm_args]
    java = os.path.join(a.jvm_bundle, "Contents/runtime/Contents/Home/bin/java")
    java_cmd = [java] + real_args
    jvm_min_cmd = [a.min_launcher, lib(a.jvm_bundle)] + real_args
    jvm_commands = [("launcher", q(jvm_launcher)),
                    ("java", " ".join(q(x) for x in java_cmd)),
                    ("min_launcher", " ".join(q(x) for x in jvm_min_cmd))]
    check_output([jvm_launcher])
    check_output(java_cmd)
    check_output(jvm_min_cmd)

    with open("/proc/loadavg") as f:
        load_before = f.read().split()[:3]
    standin_times = hyperfine("standin", standin_commands, a.runs_standin, a.rounds,
                              warmups["standin"], a.out)
    jvm_times = hyperfine("jvm", jvm_commands, a.runs_jvm, a.rounds, warmups["jvm"], a.out)
    with open("/proc/loadavg") as f:
        load_after = f.read().split()[:3]

    results = {
        "standin": {"launcher/min_launcher": ratios(standin_times, "launcher", "min_launcher")},
        "jvm": {"launcher/java": ratios(jvm_times, "launcher", "java"),
                "min_launcher/java": ratios(jvm_times, "min_launcher", "java")},
        "loadavg": {"before": load_before, "after": load_after, "cpus": os.cpu_count()},
        "smoke": a.smoke,
        "commands": {"standin": dict(standin_commands), "jvm": dict(jvm_commands)},
    }

    # Instruction counts.
    cg_runs = [("launcher", [launcher]), ("min_launcher", min_cmd)]
    counts = {}
    for name, cmd in cg_runs:
        path = callgrind(name, cmd, a.out)
        cg = Callgrind(path)
        if cg.self_total() != cg.total:
            print(f"bench.py: {name}: self costs add up to {cg.self_total()}, total {cg.total}",
                  file=sys.stderr)
        objects = {o for (o, _, _) in cg.cost if os.path.basename(o) == os.path.basename(cmd[0])}
        counts[name] = {
            "Ir": cg.total,
            "profile": profile(cg, objects, a.root),
            "top_self": top_entries(a.out, name, "no", 25),
            "top_inclusive": top_entries(a.out, name, "yes", 25),
        }
    results["callgrind"] = {
        name: {"Ir": c["Ir"], "ratio_to_min_launcher": c["Ir"] / counts["min_launcher"]["Ir"],
               "profile": c["profile"]}
        for name, c in counts.items()}

    with open(os.path.join(a.out, "results.json"), "w") as f:
        json.dump(results, f, indent=2)
    write_summary(results, counts, a.out)


def write_summary(results, counts, out):
    lines = ["# Startup benchmark results", ""]
    if results["smoke"]:
        lines += ["A smoke run (--smoke): a few runs only, the figures mean nothing.", ""]
    la = results["loadavg"]
    lines.append(f"Load average before/after: {' '.join(la['before'])} / "
                 f"{' '.join(la['after'])} on {la['cpus']} CPUs")
    lines.append("")
    lines.append("| comparison | subject median | baseline median | ratio of medians | "
                 "median paired ratio | pairs |")
    lines.append("|---|---|---|---|---|---|")
    for scenario in ("standin", "jvm"):
        for name, r in results[scenario].items():
            lines.append(f"| {scenario}: {name} | {r['subject_median_ms']:.3f} ms | "
                         f"{r['baseline_median_ms']:.3f} ms | {r['ratio_of_medians']:.3f} | "
                         f"{r['median_paired_ratio']:.3f} | {r['pairs']} |")
    lines.append("")
    lines.append("| program (stand-in) | instructions (Ir) | ratio to min_launcher |")
    lines.append("|---|---|---|")
    for name, c in results["callgrind"].items():
        lines.append(f"| {name} | {c['Ir']:,} | {c['ratio_to_min_launcher']:.2f} |")
    for name, c in counts.items():
        lines += ["", f"## {name}: self instructions by where the code lives", "",
                  "| where | Ir | share |", "|---|---|---|"]
        for group, ir in c["profile"]:
            lines.append(f"| {group} | {ir:,} | {100.0 * ir / c['Ir']:.1f}% |")
        lines += ["", f"Top self entries (callgrind_annotate --inclusive=no):", "", "```"]
        lines += c["top_self"] + ["```", "", "Top inclusive entries (--inclusive=yes):", "", "```"]
        lines += c["top_inclusive"] + ["```"]
    text = "\n".join(lines) + "\n"
    with open(os.path.join(out, "summary.md"), "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
