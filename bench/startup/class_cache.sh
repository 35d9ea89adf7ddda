#!/usr/bin/env bash
# Class cache benchmark, run by hand:
#
#   bench/startup/class_cache.sh [--runs N]          (N interleaved runs per row, default 21)
#   bench/startup/class_cache.sh --smoke             (one run per row, as CI does; the figures
#                                                     mean nothing)
#
# examples/ledger (a Swing program of about 3,300 classes) to its "window shown" line under Xvfb:
# through its bundle with the class cache that make-bundle.sh --train made, the same bundle
# without it, and the runtime's bin/java with the same class path and options; with the cache
# also after the bundle folder was moved and after a zip round trip; and a runtime that jlink
# compressed (--jlink-option --compress=zip-6), with the cache and without. JDK 24+ rows (JAVA25_HOME,
# else the newest such JDK in the system's JVM folder) are skipped when there is none; JDK 17
# rows compare the runtime with and without its default class-data archive.
# Everything goes to build/bench-cache (build/bench-cache-smoke with --smoke); the figures to
# summary.md there.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

out="$root/build/bench-cache"
if [ "${1:-}" = --smoke ]; then
  shift
  out="$root/build/bench-cache-smoke"
  set -- --runs 1 "$@"
fi
source scripts/lib/find-jdk.sh

sudo_cmd=""
[ "$(id -u)" = 0 ] || sudo_cmd="sudo"
need_apt=()
command -v xvfb-run >/dev/null || need_apt+=(xvfb)
command -v zip >/dev/null || need_apt+=(zip)
command -v unzip >/dev/null || need_apt+=(unzip)
command -v python3 >/dev/null || need_apt+=(python3)
[ -x /usr/lib/jvm/java-17-openjdk-amd64/bin/jlink ] || need_apt+=(openjdk-17-jdk-headless)
if [ ${#need_apt[@]} -gt 0 ]; then
  echo "== Installing ${need_apt[*]}" >&2
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${need_apt[@]}" >/dev/null
fi
jdk17=/usr/lib/jvm/java-17-openjdk-amd64
jdk25="$(find_jdk25)"

rm -rf "$out"
mkdir -p "$out/app"

echo "== Building the launcher" >&2
cmake --preset default >/dev/null
cmake --build --preset default --target applauncher check-bundle >/dev/null
launcher="$root/build/default/bin/applauncher"

echo "== Compiling examples/ledger for Java 17" >&2
"$jdk17/bin/javac" --release 17 -d "$out/classes" examples/ledger/src/ledger/*.java
"$jdk17/bin/jar" --create --file "$out/app/ledger.jar" -C "$out/classes" .

unset TARNWICK_DEBUG JAVA_TOOL_OPTIONS _JAVA_OPTIONS JDK_JAVA_OPTIONS DYLD_LIBRARY_PATH
bundle() { # NAME RUNTIME DIR [make-bundle.sh options...]
  local name="$1" rt="$2" dir="$3"
  shift 3
  xvfb-run -a scripts/make-bundle.sh --name "$name" --launcher "$launcher" --runtime "$rt" \
    --config examples/ledger/Ledger.cfg --app "$out/app/ledger.jar" --output "$dir" \
    --identifier com.example.ledger "$@" \
    >/dev/null 2>"$out/make-$name.log" || { cat "$out/make-$name.log" >&2; exit 1; }
}

rows=()
echo "== JDK 17: runtimes with and without the default class-data archive" >&2
scripts/make-runtime.sh "$out/rt17" "$jdk17/bin/jlink" java.base,java.desktop
cp -R "$out/rt17" "$out/rt17-noarchive"
rm -f "$out/rt17-noarchive"/lib/server/classes*.jsa
bundle Ledger "$out/rt17" "$out/jdk17"
bundle Ledger "$out/rt17-noarchive" "$out/jdk17-noarchive"
rows+=(--row "17 bundle" "$out/jdk17/Ledger.app/Contents/MacOS/Ledger --exit-after-start")
rows+=(--row "17 bundle, no default archive" "$out/jdk17-noarchive/Ledger.app/Contents/MacOS/Ledger --exit-after-start")
rows+=(--row "17 java" "$out/rt17/bin/java -cp $out/jdk17/Ledger.app/Contents/app/ledger.jar -Xmx256m ledger.Ledger --exit-after-start")
rows+=(--row "17 java, no default archive" "$out/rt17-noarchive/bin/java -cp $out/jdk17-noarchive/Ledger.app/Contents/app/ledger.jar -Xmx256m ledger.Ledger --exit-after-start")

if [ -n "$jdk25" ]; then
  echo "== JDK $(grep -m1 '^JAVA_VERSION=' "$jdk25/release"): bundles with and without the class cache ($jdk25)" >&2
  scripts/make-runtime.sh "$out/rt25" "$jdk25/bin/jlink" java.base,java.desktop
  bundle Ledger "$out/rt25" "$out/jdk25-plain"
  bundle Ledger "$out/rt25" "$out/jdk25-train" --train -- --exit-after-start
  # The trained bundle, moved to another folder, and through zip and unzip.
  mkdir -p "$out/jdk25-moved/elsewhere"
  cp -R "$out/jdk25-train/Ledger.app" "$out/jdk25-moved/Ledger.app"
  mv "$out/jdk25-moved/Ledger.app" "$out/jdk25-moved/elsewhere/"
  (cd "$out/jdk25-train" && zip -qry "$out/Ledger.zip" Ledger.app)
  mkdir -p "$out/jdk25-unzipped"
  (cd "$out/jdk25-unzipped" && unzip -q "$out/Ledger.zip")
  # The trained bundle with a class path other than the training run's: another JAR put before
  # the application's, and the application's JAR renamed.
  mkdir -p "$out/other/src/other"
  printf 'package other;\npublic final class Other {}\n' >"$out/other/src/other/Other.java"
  "$jdk17/bin/javac" --release 17 -d "$out/other/classes" "$out/other/src/other/Other.java"
  for variant in jar-before jar-renamed; do
    mkdir -p "$out/jdk25-$variant"
    cp -R "$out/jdk25-train/Ledger.app" "$out/jdk25-$variant/"
  done
  app="$out/jdk25-jar-before/Ledger.app/Contents/app"
  "$jdk17/bin/jar" --create --file "$app/other.jar" -C "$out/other/classes" .
  printf '%s\n' '[Application]' 'app.mainclass=ledger.Ledger' 'app.classpath=$APPDIR/other.jar' \
    'app.classpath=$APPDIR/ledger.jar' '[JavaOptions]' 'java-options=-Xmx256m' \
    'java-options=-XX:AOTCache=$APPDIR/Ledger.aot' >"$app/Ledger.cfg"
  app="$out/jdk25-jar-renamed/Ledger.app/Contents/app"
  mv "$app/ledger.jar" "$app/ledger-2.1.jar"
  printf '%s\n' '[Application]' 'app.mainclass=ledger.Ledger' 'app.classpath=$APPDIR/ledger-2.1.jar' \
    '[JavaOptions]' 'java-options=-Xmx256m' 'java-options=-XX:AOTCache=$APPDIR/Ledger.aot' \
    >"$app/Ledger.cfg"
  # A runtime compressed by jlink (--jlink-option), with and without the class cache.
  for variant in plain train; do
    extra=(); [ "$variant" = train ] && extra=(--train -- --exit-after-start)
    xvfb-run -a scripts/make-bundle.sh --name Ledger --launcher "$launcher" --jdk "$jdk25" \
      --add-modules java.base,java.desktop --jlink-option --compress=zip-6 \
      --config examples/ledger/Ledger.cfg --app "$out/app/ledger.jar" \
      --output "$out/jdk25z-$variant" --identifier com.example.ledger "${extra[@]}" \
      >/dev/null 2>"$out/make-z-$variant.log" || { cat "$out/make-z-$variant.log" >&2; exit 1; }
  done
  rows+=(--row "25 bundle, cache" "$out/jdk25-train/Ledger.app/Contents/MacOS/Ledger --exit-after-start")
  rows+=(--row "25 bundle, zip-6 runtime, cache" "$out/jdk25z-train/Ledger.app/Contents/MacOS/Ledger --exit-after-start")
  rows+=(--row "25 bundle, zip-6 runtime, no cache" "$out/jdk25z-plain/Ledger.app/Contents/MacOS/Ledger --exit-after-start")
  rows+=(--row "25 bundle, cache, moved" "$out/jdk25-moved/elsewhere/Ledger.app/Contents/MacOS/Ledger --exit-after-start")
  rows+=(--row "25 bundle, cache, unzipped" "$out/jdk25-unzipped/Ledger.app/Contents/MacOS/Ledger --exit-after-start")
  rows+=(--row "25 bundle, cache, JAR before" "$out/jdk25-jar-before/Ledger.app/Contents/MacOS/Ledger --exit-after-start")
  rows+=(--row "25 bundle, cache, JAR renamed" "$out/jdk25-jar-renamed/Ledger.app/Contents/MacOS/Ledger --exit-after-start")
  rows+=(--row "25 bundle, no cache" "$out/jdk25-plain/Ledger.app/Contents/MacOS/Ledger --exit-after-start")
  rows+=(--row "25 java" "$out/rt25/bin/java -cp $out/jdk25-plain/Ledger.app/Contents/app/ledger.jar -Xmx256m ledger.Ledger --exit-after-start")
else
  echo "== No JDK 24 or later (set JAVA25_HOME): the JDK 25 rows are skipped" >&2
fi

echo "== Measuring" >&2
xvfb-run -a python3 bench/startup/class_cache.py --out "$out" "${rows[@]}" "$@"
