#!/usr/bin/env bash
# scripts/make-bundle.sh: clear errors for missing inputs, and a bundle that launches.
set -uo pipefail
script="$1" launcher="$2" fakejli="$3"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail=0

mkdir -p "$tmp/runtime/lib" "$tmp/app"
ln -s "$fakejli" "$tmp/runtime/lib/libjli.so"
printf '[Application]\napp.mainclass=x\napp.classpath=$APPDIR/x.jar\n' > "$tmp/Demo.cfg"
touch "$tmp/app/x.jar"

# expect_error MESSAGE ARGS...: exit 1 and MESSAGE on standard error (exit 2 for expect_usage).
expect_error() {
  local code="${code:-1}" message="$1"; shift
  local err rc
  err="$("$script" "$@" 2>&1 >/dev/null)"; rc=$?
  if [ "$rc" != "$code" ] || [ "$err" != "make-bundle.sh: $message" ]; then
    echo "FAIL: expected exit $code and 'make-bundle.sh: $message', got $rc and '$err'"; fail=1
  fi
}
expect_usage() { code=2 expect_error "$@"; }
all=(--identifier com.example.demo --name Demo --launcher "$launcher" --runtime "$tmp/runtime" --config "$tmp/Demo.cfg" --output "$tmp/out")
expect_usage "missing --name" --launcher "$launcher" --runtime "$tmp/runtime" --config "$tmp/Demo.cfg" --output "$tmp/out" --identifier com.example.demo
expect_usage "missing --name, --output and --identifier (or give --no-plist)" --launcher "$launcher" --runtime "$tmp/runtime" --config "$tmp/Demo.cfg"
expect_error "launcher not found or not executable: $tmp/nope" "${all[@]}" --launcher "$tmp/nope"
expect_error "runtime directory not found: $tmp/nope" "${all[@]}" --runtime "$tmp/nope"
expect_error "no lib/libjli.dylib or lib/libjli.so in runtime: $tmp/app" "${all[@]}" --runtime "$tmp/app"
expect_error "configuration file not found: $tmp/nope.cfg" "${all[@]}" --config "$tmp/nope.cfg"
expect_error "application file not found: $tmp/nope.jar" "${all[@]}" --app "$tmp/nope.jar"
expect_usage "bad bundle name: a/b" "${all[@]}" --name a/b

for mode in copy link; do
  extra=(); [ "$mode" = link ] && extra=(--link-runtime)
  rm -rf "$tmp/out"
  bundle="$("$script" "${all[@]}" --app "$tmp/app/x.jar" "${extra[@]}")" || { echo "FAIL: $mode: make-bundle.sh failed"; fail=1; continue; }
  for f in Contents/MacOS/Demo Contents/app/Demo.cfg Contents/app/x.jar \
           Contents/runtime/Contents/Home/lib/libjli.dylib; do
    [ -e "$bundle/$f" ] || { echo "FAIL: $mode: $f missing"; fail=1; }
  done
  out="$(env -u TARNWICK_DEBUG FAKE_JLI_RECORD="$tmp/record-$mode" "$bundle/Contents/MacOS/Demo" 2>&1)"
  rc=$?
  if [ "$rc" != 0 ] || [ -n "$out" ] || ! grep -q "argv\[2\]=$bundle/Contents/app/x.jar" "$tmp/record-$mode"; then
    echo "FAIL: $mode: launch gave $rc '$out'"; fail=1
  fi
done
[ -e "$tmp/runtime/lib/libjli.dylib" ] && { echo "FAIL: the runtime itself was changed"; fail=1; }
exit $fail
