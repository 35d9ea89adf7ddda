#!/usr/bin/env bash
# Builds the launcher and the bundle checker, assembles build/demo/Demo.app around a jlink'd runtime and a small Java
# program (examples/hello), and runs it: once with the configured arguments, once with arguments
# given on the command line, which replace them. Installs what is missing on Debian with apt-get.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

need_apt=()
command -v cmake >/dev/null || need_apt+=(cmake)
command -v g++ >/dev/null || need_apt+=(g++)
command -v make >/dev/null || need_apt+=(make)
# Debian's place for GoogleTest; elsewhere CMake looks for it itself.
if command -v apt-get >/dev/null && [ ! -f /usr/include/gtest/gtest.h ]; then
  need_apt+=(libgtest-dev)
fi
# The bundle checker reads JARs with zlib.
if command -v apt-get >/dev/null && [ ! -f /usr/include/zlib.h ]; then
  need_apt+=(zlib1g-dev)
fi

# A JDK: JAVA_HOME, else the javac on PATH, else Debian's OpenJDK 17.
find_jdk() {
  if [ -n "${JAVA_HOME:-}" ] && [ -x "$JAVA_HOME/bin/jlink" ] && [ -x "$JAVA_HOME/bin/javac" ]; then
    echo "$JAVA_HOME"
  elif command -v javac >/dev/null && command -v jlink >/dev/null; then
    dirname "$(dirname "$(readlink -f "$(command -v javac)")")"
  fi
}
jdk="$(find_jdk)"
[ -n "$jdk" ] || need_apt+=(openjdk-17-jdk-headless)

if [ ${#need_apt[@]} -gt 0 ]; then
  # Only Debian and its kin can be served this way; elsewhere (macOS) say what is missing.
  if ! command -v apt-get >/dev/null; then
    echo "demo.sh: missing ${need_apt[*]}, and no apt-get here to install them; the README's" \
      "\"Building on a Mac\" says what to install" >&2
    exit 1
  fi
  echo "Installing ${need_apt[*]}" >&2
  sudo_cmd=""
  [ "$(id -u)" = 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${need_apt[@]}" >/dev/null
  jdk="$(find_jdk)"
  [ -n "$jdk" ] || jdk="/usr/lib/jvm/java-17-openjdk-amd64"
fi

echo "== Building the launcher" >&2
cmake --preset default >/dev/null
cmake --build --preset default --target applauncher check-bundle >/dev/null

demo="$root/build/demo"
mkdir -p "$demo"

echo "== Compiling examples/hello with $jdk" >&2
rm -rf "$demo/classes"
"$jdk/bin/javac" -d "$demo/classes" examples/hello/src/hello/Hello.java
"$jdk/bin/jar" --create --file "$demo/hello.jar" -C "$demo/classes" .

if [ ! -e "$demo/runtime/release" ] || [ ! -e "$demo/runtime/lib/server/classes.jsa" ]; then
  echo "== Making a runtime with jlink" >&2
  scripts/make-runtime.sh "$demo/runtime" "$jdk/bin/jlink" java.base
fi

echo "== Assembling build/demo/Demo.app" >&2
scripts/make-bundle.sh --name Demo --launcher build/default/bin/applauncher \
  --runtime "$demo/runtime" --config examples/hello/Demo.cfg --app "$demo/hello.jar" \
  --identifier com.example.demo --output "$demo" >/dev/null

echo "== Running Demo.app" >&2
"$demo/Demo.app/Contents/MacOS/Demo"

echo "== Running Demo.app with arguments, which replace the configured ones" >&2
"$demo/Demo.app/Contents/MacOS/Demo" "one" "two words" '$APPDIR'
