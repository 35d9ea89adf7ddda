#!/usr/bin/env bash
# Reads the macOS check build's launcher: one universal file of an arm64 and an x86_64 slice, each
# for macOS 11.0, linked to libSystem only (Zig's C++ runtime is linked in), exporting exactly main
# and the four interface functions, with the linker's signature; and check-bundle (built for this
# machine) sees both processors in a bundle that carries it.
#   macos_cross_test.sh LAUNCHER CHECK_BUNDLE LIPO NM OBJDUMP
set -uo pipefail
launcher="$1" checker="$2" lipo="$3" nm="$4" objdump="$5"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail=0
failed() { echo "FAIL: $*"; fail=1; }

info="$("$lipo" -info "$launcher")" || failed "llvm-lipo -info: $info"
case "$info" in "Architectures in the fat file:"*) ;; *) failed "not universal: $info" ;; esac
# shellcheck disable=SC2086 # split into words on purpose
archs="$(printf '%s\n' ${info##*are: } | sort | tr '\n' ' ')"
[ "$archs" = "arm64 x86_64 " ] || failed "slices '$archs', not 'arm64 x86_64'"

exports="_jvmLauncherCreateJvmlLauncherData _jvmLauncherGetAPI _jvmLauncherLog _jvmLauncherStartJvm _main "
for arch in arm64 x86_64; do
  slice="$tmp/applauncher-$arch"
  "$lipo" -thin "$arch" -output "$slice" "$launcher" || { failed "$arch: no slice"; continue; }
  headers="$("$objdump" --macho --private-headers "$slice")"
  build="$(echo "$headers" | grep -A5 'cmd LC_BUILD_VERSION')"
  echo "$build" | grep -q 'platform macos' || failed "$arch: LC_BUILD_VERSION not macos: $build"
  echo "$build" | grep -qE 'minos 11\.0$' || failed "$arch: minimum macOS not 11.0: $build"
  libs="$(echo "$headers" | grep -A2 'cmd LC_LOAD_DYLIB' | sed -n 's/^ *name \(.*\) (offset.*/\1/p')"
  [ "$libs" = "/usr/lib/libSystem.B.dylib" ] || failed "$arch: links $(echo $libs)"
  echo "$headers" | grep -q 'cmd LC_CODE_SIGNATURE' || failed "$arch: no linker signature"
  got="$("$nm" -gU "$slice" | awk '{print $3}' | sort | tr '\n' ' ')"
  [ "$got" = "$exports" ] || failed "$arch: exports '$got', not '$exports'"
done

# A bundle around the universal launcher: check-bundle compares its processors with the runtime's.
bundle="$tmp/Demo.app"
mkdir -p "$bundle/Contents/MacOS" "$bundle/Contents/app" \
  "$bundle/Contents/runtime/Contents/Home/lib/server"
cp "$launcher" "$bundle/Contents/MacOS/Demo"
touch "$bundle/Contents/app/demo.jar" "$bundle/Contents/runtime/Contents/Home/lib/server/classes.jsa"
printf '[Application]\napp.mainclass=demo.Main\napp.classpath=$APPDIR/demo.jar\n' \
  >"$bundle/Contents/app/Demo.cfg"
jli="$bundle/Contents/runtime/Contents/Home/lib/libjli.dylib"
# runtime library | what check-bundle says of the processors ("" : nothing)
while IFS='|' read -r runtime want; do
  case "$runtime" in
    arm64 | x86_64) cp "$tmp/applauncher-$runtime" "$jli" ;;
    # A 64-bit PowerPC library header without load commands.
    powerpc) { printf '\317\372\355\376\022\0\0\0\0\0\0\0\006\0\0\0'; head -c 16 /dev/zero; } >"$jli" ;;
    # The start of a Java class file (version 65), which shares the universal magic.
    class) { printf '\312\376\272\276\0\0\0\101\0\035\012\0\002\0\003\007\0\004'; head -c 24 /dev/zero; } >"$jli" ;;
  esac
  want="${want//@JLI@/$jli}"
  out="$("$checker" "$bundle" 2>&1)"
  if [ -n "$want" ]; then
    echo "$out" | grep -qF -- "$want" || failed "$runtime runtime: no '$want' in: $out"
  else
    echo "$out" | grep -qE 'but the launcher is|the launcher has an' && failed "$runtime runtime: $out"
  fi
  echo "$out" | grep -q ' error: ' && failed "$runtime runtime: an error: $out"
done <<'ROWS'
arm64|warning: the launcher has an x86_64 slice but the runtime ("@JLI@") is arm64: Intel Macs run that slice
x86_64|warning: the launcher has an arm64 slice but the runtime ("@JLI@") is x86_64: Macs with Apple silicon run that slice
powerpc|warning: the runtime is CPU type 18 ("@JLI@") but the launcher is arm64, x86_64
class|
ROWS
exit $fail
