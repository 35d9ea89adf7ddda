#!/usr/bin/env bash
# Makes a runtime image for a bundle with jlink:
#
#   scripts/make-runtime.sh OUTPUT [JLINK [MODULES]]      (MODULES: comma-separated, java.base)
#
# The image carries the JDK's default class-data archive (lib/server/classes.jsa), without which
# every start parses and links the JDK's own classes afresh: jlink's --generate-cds-archive where
# it has that plugin, bin/java -Xshare:dump otherwise. lib/libjli.so is also reachable under its
# macOS name lib/libjli.dylib.
set -euo pipefail
[ $# -ge 1 ] && [ $# -le 3 ] || { echo "usage: make-runtime.sh OUTPUT [JLINK [MODULES]]" >&2; exit 2; }
out="$1" jlink="${2:-jlink}" modules="${3:-java.base}"

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
cds=()
if "$jlink" --list-plugins 2>/dev/null | grep -q -- '--generate-cds-archive'; then
  cds=(--generate-cds-archive)
fi
rm -rf "$out"
# The archive step lists the classes of modules left out of the image; only a failure is shown.
if ! "$jlink" --add-modules "$modules" --strip-debug --no-header-files --no-man-pages \
     ${cds[@]+"${cds[@]}"} --output "$out" >"$log" 2>&1; then
  cat "$log" >&2
  echo "make-runtime.sh: jlink failed" >&2
  exit 1
fi
if ! ls "$out"/lib/*/classes.jsa >/dev/null 2>&1; then
  "$out/bin/java" -Xshare:dump >"$log" 2>&1 || { cat "$log" >&2; echo "make-runtime.sh: -Xshare:dump failed" >&2; exit 1; }
fi
if [ ! -e "$out/lib/libjli.dylib" ] && [ -e "$out/lib/libjli.so" ]; then
  ln -s libjli.so "$out/lib/libjli.dylib"
fi
