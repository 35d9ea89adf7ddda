#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded time on a fresh copy of its seeds.
#
#   bash fuzz/run.sh SECONDS
#
# Every executable in build/fuzz/bin whose name contains "fuzz" runs for SECONDS seconds. Its seeds
# are fuzz/<dir>/corpus, where <dir> is the executable's name without "_fuzz" (paths_fuzz ->
# fuzz/paths); libFuzzer writes new inputs into its corpus directory, so it gets a temporary copy
# and the committed seeds stay as they are. A fuzz/<dir>/*.dict is passed as its dictionary. Exits
# non-zero when any fuzzer finds a fault.
set -euo pipefail

usage() {
  echo "usage: fuzz/run.sh SECONDS" >&2
  exit 2
}
[ $# -eq 1 ] || usage
seconds="$1"
case "$seconds" in '' | *[!0-9]* | 0) usage ;; esac

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

cmake --workflow --preset fuzz

work="$(mktemp -d "${TMPDIR:-/tmp}/tw-fuzz.XXXXXX")"
trap 'rm -rf "$work"' EXIT

found=0
failed=()
for exe in build/fuzz/bin/*fuzz* build/fuzz/*fuzz*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  name="$(basename "$exe")"
  found=$((found + 1))

  corpus="$work/$name/corpus"
  artifacts="$work/$name/artifacts"
  mkdir -p "$corpus" "$artifacts"
  seeds="fuzz/${name%_fuzz}/corpus"
  if [ -d "$seeds" ]; then
    cp -R "$seeds/." "$corpus/"
  else
    echo "fuzz/run.sh: no seed corpus $seeds for $name; starting from nothing" >&2
  fi

  options=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1
           -artifact_prefix="$artifacts/")
  for dict in "fuzz/${name%_fuzz}"/*.dict; do
    [ -f "$dict" ] && options+=(-dict="$dict")
  done

  echo "== $name: ${seconds}s on $(find "$corpus" -type f | wc -l) seeds" >&2
  log="$work/$name/log"
  if "$exe" "${options[@]}" "$corpus" >"$log" 2>&1; then
    grep -E '^(#[0-9]+.*DONE|Done [0-9]+ runs|stat::number_of_executed_units)' "$log" >&2 || true
  else
    failed+=("$name")
    tail -n 60 "$log" >&2
    # Keep the failing inputs where they can be found after the temporary directory is gone.
    keep="build/fuzz/artifacts/$name"
    mkdir -p "$keep"
    cp -R "$artifacts/." "$keep/" 2>/dev/null || true
    echo "fuzz/run.sh: $name failed; failing inputs are in $keep" >&2
  fi
done

if [ "$found" -eq 0 ]; then
  echo "fuzz/run.sh: no fuzzer executables in build/fuzz" >&2
  exit 1
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz/run.sh: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz/run.sh: $found fuzzer(s) ran ${seconds}s each without a fault" >&2
