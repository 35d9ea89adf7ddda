#!/usr/bin/env bash
# scripts/make-bundle.sh runs check-bundle on what it made: exit 1 with the findings on errors,
# the findings as a note on warnings, and a plain note when no checker is at hand.
set -uo pipefail
script="$1" launcher="$2" fakejli="$3"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail=0

mkdir -p "$tmp/runtime/lib/server" "$tmp/app"
ln -s "$fakejli" "$tmp/runtime/lib/libjli.so"
echo archive > "$tmp/runtime/lib/server/classes.jsa"
touch "$tmp/app/x.jar"
printf '[Application]\napp.mainclass=x\napp.classpath=$APPDIR/x.jar\n' > "$tmp/good.cfg"
printf '[Application]\napp.mainclass=x\napp.classpath=x.jar\n' > "$tmp/warn.cfg"
printf '[Aplication]\napp.mainclass=x\n' > "$tmp/bad.cfg"

# expect NAME CFG RC STDERR-PATTERN...: exit RC, stdout the bundle path on success and nothing
# otherwise, and each pattern (grep -F) on standard error.
expect() {
  local what="$1" cfg="$2" want="$3"; shift 3
  local out rc
  out="$("$script" --name Demo --launcher "$launcher" --runtime "$tmp/runtime" --config "$cfg" \
          --output "$tmp/out" --app "$tmp/app/x.jar" --no-plist 2>"$tmp/err")"; rc=$?
  local bundle="$tmp/out/Demo.app"
  if [ "$rc" != "$want" ]; then echo "FAIL: $what: exit $rc, not $want"; cat "$tmp/err"; fail=1; fi
  if [ "$want" = 0 ] && [ "$out" != "$bundle" ]; then echo "FAIL: $what: stdout '$out'"; fail=1; fi
  if [ "$want" != 0 ] && [ -n "$out" ]; then echo "FAIL: $what: stdout '$out'"; fail=1; fi
  for pattern in "$@"; do
    grep -qF -- "${pattern//@BUNDLE@/$bundle}" "$tmp/err" ||
      { echo "FAIL: $what: no '$pattern' on stderr:"; cat "$tmp/err"; fail=1; }
  done
}

expect "clean" "$tmp/good.cfg" 0
[ -s "$tmp/err" ] && { echo "FAIL: clean: stderr not empty:"; cat "$tmp/err"; fail=1; }
expect "warnings" "$tmp/warn.cfg" 0 \
  "@BUNDLE@/Contents/app/Demo.cfg:3: warning: relative path \"x.jar\"" "0 errors, 1 warning"
expect "errors" "$tmp/bad.cfg" 1 \
  "@BUNDLE@/Contents/app/Demo.cfg: error: no app.mainclass" \
  "@BUNDLE@/Contents/app/Demo.cfg:1: warning: unknown section [Aplication]" \
  "1 error, 1 warning" "make-bundle.sh: the bundle has errors (left for inspection): @BUNDLE@"

# A launcher with no checker beside it, and a script with no build folder above it.
mkdir -p "$tmp/alone/scripts" "$tmp/alone/bin"
cp -R "$script" "$(dirname "$script")/make-bundle.py" "$(dirname "$script")/tarnwick" "$tmp/alone/scripts/"
cp "$launcher" "$tmp/alone/bin/"
script="$tmp/alone/scripts/$(basename "$script")" launcher="$tmp/alone/bin/$(basename "$launcher")"
expect "no checker" "$tmp/bad.cfg" 0 "the bundle is not checked"
exit $fail
