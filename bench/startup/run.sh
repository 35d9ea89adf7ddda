#!/usr/bin/env bash
# Startup benchmark of the launcher, run by hand:
#
#   bench/startup/run.sh [--runs-standin N] [--runs-jvm N] [--rounds N]
#   bench/startup/run.sh --smoke     (a few runs of each step, as CI does; the figures mean nothing)
#
# (a) the launcher with a stand-in runtime library against min_launcher, which only loads the same
#     library and calls JLI_Launch with the same arguments; wall time and instruction counts;
# (b) the launcher starting a real JVM that prints one line against `java` running the same class
#     with the same arguments on the same runtime.
# Everything goes to build/bench (build/bench-smoke with --smoke); the figures to summary.md and
# results.json there.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

out="$root/build/bench"
smoke=()
if [ "${1:-}" = --smoke ]; then
  shift
  out="$root/build/bench-smoke"
  smoke=(--smoke)
fi

sudo_cmd=""
[ "$(id -u)" = 0 ] || sudo_cmd="sudo"
need_apt=()
command -v hyperfine >/dev/null || need_apt+=(hyperfine)
command -v valgrind >/dev/null || need_apt+=(valgrind)
command -v python3 >/dev/null || need_apt+=(python3)
command -v jlink >/dev/null && command -v javac >/dev/null || need_apt+=(openjdk-17-jdk-headless)
if [ ${#need_apt[@]} -gt 0 ]; then
  echo "== Installing ${need_apt[*]}" >&2
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${need_apt[@]}" >/dev/null
fi
jdk="$(dirname "$(dirname "$(readlink -f "$(command -v javac)")")")"

mkdir -p "$out"

echo "== Building the default preset" >&2
cmake --preset default >/dev/null
cmake --build --preset default --target applauncher check-bundle min_launcher fake_jli >/dev/null
bin="$root/build/default/bin"
standin="$root/build/default/lib/libfake_jli.so"

echo "== Compiling the benchmark's application" >&2
rm -rf "$out/classes" "$out/app"
# lib: the class path's folder entry, empty as a packaged application's often is.
mkdir -p "$out/app/lib"
"$jdk/bin/javac" -d "$out/classes" bench/startup/Hello.java
"$jdk/bin/jar" --create --file "$out/app/hello.jar" -C "$out/classes" .

# A java.base runtime with a class-data-sharing archive, as a packaged application would carry;
# kept between runs.
if [ ! -e "$out/runtime/release" ] || [ "$out/runtime/release" -ot "$jdk/release" ]; then
  echo "== Making a runtime with jlink" >&2
  scripts/make-runtime.sh "$out/runtime" "$jdk/bin/jlink" java.base
fi

# The stand-in runtime: nothing but the launcher library, under its macOS name.
rm -rf "$out/standin-runtime"
mkdir -p "$out/standin-runtime/lib"
cp "$standin" "$out/standin-runtime/lib/libjli.dylib"

echo "== Assembling the bundles in ${out#"$root/"}" >&2
bundle() { # NAME LAUNCHER RUNTIME
  scripts/make-bundle.sh --name "$1" --launcher "$2" --runtime "$3" \
    --config bench/startup/Bench.cfg --app "$out/app/hello.jar" --app "$out/app/lib" \
    --output "$out" --no-plist >/dev/null
}
bundle Bench "$bin/applauncher" "$out/standin-runtime"
bundle BenchJvm "$bin/applauncher" "$out/runtime"

# Nothing in the environment may change what the programs do.
unset TARNWICK_DEBUG FAKE_JLI_RECORD FAKE_JLI_RC FAKE_JLI_REENTER JAVA_TOOL_OPTIONS _JAVA_OPTIONS \
  JDK_JAVA_OPTIONS DYLD_LIBRARY_PATH

echo "== Measuring" >&2
python3 bench/startup/bench.py --out "$out" --root "$root" --min-launcher "$bin/min_launcher" \
  --standin-bundle "$out/Bench.app" --jvm-bundle "$out/BenchJvm.app" ${smoke[@]+"${smoke[@]}"} "$@"
