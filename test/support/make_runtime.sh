#!/usr/bin/env bash
# Makes the runtime image the tests that start a real JVM share: java.base of the given jlink, with
# lib/libjli.so also reachable under its macOS name lib/libjli.dylib:
#   make_runtime.sh OUTPUT-DIR [JLINK]
set -euo pipefail
out="$1"
jlink="${2:-jlink}"
rm -rf "$out"
"$jlink" --add-modules java.base --strip-debug --no-header-files --no-man-pages --output "$out"
if [ ! -e "$out/lib/libjli.dylib" ]; then
  ln -s libjli.so "$out/lib/libjli.dylib"
fi
