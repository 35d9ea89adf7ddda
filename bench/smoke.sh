#!/usr/bin/env bash
# Runs every benchmark once, briefly, so that none can break unseen; CI runs it. The figures of
# such a run mean nothing.
#
#   bench/smoke.sh
#
# Each script in `scripts` is run with --smoke, which it takes as "a few runs, output apart from
# the figures of a run by hand". A shell script under bench/*/ that is not in the list fails the
# run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

scripts=(
  bench/startup/run.sh
  bench/startup/class_cache.sh
  bench/packaging/assemble.py
  bench/verify/verify.py
)

for found in bench/*/*.sh; do
  listed=0
  for script in "${scripts[@]}"; do
    [ "$found" = "$script" ] && listed=1
  done
  if [ "$listed" = 0 ]; then
    echo "bench/smoke.sh: $found is not in its list of benchmarks" >&2
    exit 1
  fi
done

echo "== cfg_bench" >&2
cmake --preset default >/dev/null
cmake --build --preset default --target cfg_bench >/dev/null
build/default/bin/cfg_bench --benchmark_filter='/1000$' --benchmark_min_time=0.01

for script in "${scripts[@]}"; do
  echo "== $script --smoke" >&2
  "$script" --smoke
done
