#!/usr/bin/env python3
"""What check-bundle --verify costs against sha256sum of the same files, and its peak memory.

    bench/verify/verify.py [--runs N]
    bench/verify/verify.py --smoke      (two runs on sentry-cli only, as CI does; the figures
                                         mean nothing)

Builds check-bundle in the default preset and fetches, with npm pack into build/bench-verify/npm
(kept between runs), two binaries signed by Apple's tools: bun (arm64, 16 KiB pages, Developer ID,
about 140 MB) and sentry-cli (universal, 4 KiB pages, Developer ID, about 29 MB). Each is verified
N times, alternating with `sha256sum` and `openssl dgst -sha256` of the same file (the second
hashes with the same libcrypto as the checker), after one warm-up run of each so that both
read from the page cache. Reported per file: the median wall time of each, their ratio, and the
peak resident memory of check-bundle (from GNU time, where it is installed). Written to build/bench-verify/summary.md; a
file npm cannot fetch is skipped with one line."""

import argparse
import os
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GNU_TIME = "/usr/bin/time"
FILES = [("@oven/bun-darwin-aarch64", "1.5.0", "package/bin/bun"),
         ("@sentry/cli-darwin", "3.8.2", "package/bin/sentry-cli")]


def fetch(out, name, version, member):
    downloads = os.path.join(out, "npm")
    os.makedirs(downloads, exist_ok=True)
    tgz = os.path.join(downloads, name.lstrip("@").replace("/", "-") + "-" + version + ".tgz")
    path = os.path.join(out, os.path.basename(member))
    if not os.path.exists(tgz):
        with tempfile.TemporaryDirectory(dir=downloads) as partial:
            try:
                subprocess.run(["npm", "pack", "--silent", "--fetch-retries=1",
                                "--fetch-timeout=60000", name + "@" + version,
                                "--pack-destination", partial], check=True,
                               capture_output=True, timeout=600, stdin=subprocess.DEVNULL)
            except (OSError, subprocess.SubprocessError) as e:
                print("verify.py: %s@%s skipped: npm pack failed (%s)"
                      % (name, version, type(e).__name__), file=sys.stderr)
                return None
            os.replace(os.path.join(partial, os.path.basename(tgz)), tgz)
    if not os.path.exists(path):
        with tarfile.open(tgz) as archive, open(path + ".part", "wb") as f:
            f.write(archive.extractfile(member).read())
        os.replace(path + ".part", path)
    return path


def timed(command, memory):
    """(seconds, peak resident kilobytes or None) of one run, its output discarded. The peak comes
    from GNU time: a child's own figure from wait4 would count the Python process it was forked
    from."""
    wrapper = []
    if memory and os.path.exists(GNU_TIME):
        wrapper = [GNU_TIME, "-f", "%M", "-o", memory]
    start = time.perf_counter()
    result = subprocess.run(wrapper + command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if result.returncode != 0:
        raise SystemExit("verify.py: %s failed: %s" % (" ".join(command), result.stderr.decode()))
    if not wrapper:
        return seconds, None
    with open(memory) as f:
        return seconds, int(f.read().split()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    runs = 2 if args.smoke else args.runs
    out = os.path.join(ROOT, "build", "bench-verify-smoke" if args.smoke else "bench-verify")
    os.makedirs(out, exist_ok=True)
    subprocess.run(["cmake", "--preset", "default"], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "default", "--target", "check-bundle"],
                   cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    checker = os.path.join(ROOT, "build", "default", "bin", "check-bundle")
    rows = ["| file | size | check-bundle --verify | sha256sum | ratio | openssl dgst -sha256 "
            "| ratio | peak memory |", "|---|---|---|---|---|---|---|---|"]
    # The smoke run fetches only the smaller file.
    for name, version, member in FILES[1:] if args.smoke else FILES:
        path = fetch(out, name, version, member)
        if path is None:
            continue
        verify = [checker, "--verify", path]
        digest = ["sha256sum", path]
        libcrypto = ["openssl", "dgst", "-sha256", path]
        memory = os.path.join(out, "peak")
        timed(verify, memory)
        timed(digest, memory)
        timed(libcrypto, memory)
        verify_times, digest_times, openssl_times, peaks = [], [], [], []
        for _ in range(runs):
            seconds, peak = timed(verify, memory)
            verify_times.append(seconds)
            peaks.append(peak)
            digest_times.append(timed(digest, memory)[0])
            openssl_times.append(timed(libcrypto, memory)[0])
        v, d = statistics.median(verify_times), statistics.median(digest_times)
        o = statistics.median(openssl_times)
        peak = "%.1f MB" % (max(peaks) / 1024) if None not in peaks else "not measured (no GNU time)"
        rows.append("| %s | %.0f MB | %.3f s | %.3f s | %.2f | %.3f s | %.2f | %s |" % (
            os.path.basename(path), os.path.getsize(path) / 1e6, v, d, v / d, o, v / o, peak))
    summary = "\n".join(rows) + "\n\n%d runs each, medians; peak memory is the largest.\n" % runs
    with open(os.path.join(out, "summary.md"), "w") as f:
        f.write(summary)
    print(summary, end="")


if __name__ == "__main__":
    main()
