#!/usr/bin/env bash
# scripts/make-bundle.sh runs check-bundle on what it made: exit 1 with the findings on errors,
# the findings as a note on warnings; without a checker at hand it refuses to go on, unless told
# --no-check.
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
          --output "$tmp/out" --app "$tmp/app/x.jar" --no-plist ${extra[@]+"${extra[@]}"} \
          2>"$tmp/err")"; rc=$?
  local bundle="$tmp/out/Demo.app"
  if [ "$rc" != "$want" ]; then echo "FAIL: $what: exit $rc, not $want"; cat "$tmp/err"; fail=1; fi
  if [ "$want" = 0 ] && [ "$out" != "$bundle" ]; then echo "FAIL: $what: stdout '$out'"; fail=1; fi
  if [ "$want" != 0 ] && [ -n "$out" ]; then echo "FAIL: $what: stdout '$out'"; fail=1; fi
  for pattern in "$@"; do
    grep -qF -- "${pattern//@BUNDLE@/$bundle}" "$tmp/err" ||
      { echo "FAIL: $what: no '$pattern' on stderr:"; cat "$tmp/err"; fail=1; }
  done
}

extra=()
expect "clean" "$tmp/good.cfg" 0
[ -s "$tmp/err" ] && { echo "FAIL: clean: stderr not empty:"; cat "$tmp/err"; fail=1; }
expect "warnings" "$tmp/warn.cfg" 0 \
  "@BUNDLE@/Contents/app/Demo.cfg:3: warning: relative path \"x.jar\"" "0 errors, 1 warning"
expect "errors" "$tmp/bad.cfg" 1 \
  "@BUNDLE@/Contents/app/Demo.cfg: error: Nothing to start in \"@BUNDLE@/Contents/app/Demo.cfg\": no app.mainclass" \
  "@BUNDLE@/Contents/app/Demo.cfg:1: warning: unknown section [Aplication]" \
  "1 error, 1 warning" "make-bundle.sh: the bundle has errors; it was not put in place: @BUNDLE@"

# A launcher with no checker beside it: no other build's checker is taken in its place.
checker="$(dirname "$launcher")/check-bundle"
mkdir -p "$tmp/alone/bin"
cp "$launcher" "$tmp/alone/bin/"
launcher="$tmp/alone/bin/$(basename "$launcher")"
rm -rf "$tmp/out"
expect "no checker" "$tmp/bad.cfg" 1 \
  "make-bundle.sh: no check-bundle beside the launcher in $tmp/alone/bin; give --check-bundle FILE, or --no-check to leave the bundle unchecked"
[ "$(wc -l <"$tmp/err")" = 1 ] || { echo "FAIL: no checker: more than one line"; fail=1; }
[ ! -e "$tmp/out/Demo.app" ] || { echo "FAIL: no checker: a bundle was made"; fail=1; }
extra=(--check-bundle "$checker")
expect "checker given" "$tmp/bad.cfg" 1 "1 error, 1 warning"
extra=(--check-bundle "$tmp/nope")
expect "checker given, not there" "$tmp/good.cfg" 1 \
  "make-bundle.sh: check-bundle not found or not executable: $tmp/nope"
extra=(--no-check)
expect "not checked" "$tmp/bad.cfg" 0
[ -s "$tmp/err" ] && { echo "FAIL: not checked: stderr not empty:"; cat "$tmp/err"; fail=1; }
exit $fail
