#!/usr/bin/env bash
# Assembles a macOS-style application bundle around the launcher:
#
#   <output>/<Name>.app/Contents/MacOS/<Name>            the launcher
#   <output>/<Name>.app/Contents/app/<Name>.cfg          its configuration
#   <output>/<Name>.app/Contents/app/...                 the application's files
#   <output>/<Name>.app/Contents/runtime/Contents/Home   the Java runtime
#
# Where the runtime has lib/libjli.so but no lib/libjli.dylib (Linux), the bundle's runtime gets
# lib/libjli.dylib as a link to it, so the launcher finds the library under its macOS name.
set -euo pipefail
# --- class cache: the training run lives in lib/train-cache.sh ---
source "$(dirname "${BASH_SOURCE[0]}")/lib/train-cache.sh"
train=0 train_timeout=120 train_args=()
# --- end class cache ---

usage() {
  cat >&2 <<'USAGE'
usage: make-bundle.sh --name NAME --launcher FILE --runtime DIR --config FILE --output DIR
                      [--app PATH]... [--link-runtime]
  --name NAME       bundle name: NAME.app, Contents/MacOS/NAME, Contents/app/NAME.cfg
  --launcher FILE   the launcher executable (build/default/bin/applauncher)
  --runtime DIR     a jlink image or a JDK home (holds lib/libjli.so or lib/libjli.dylib)
  --config FILE     the launcher configuration file
  --output DIR      where NAME.app is made (an existing NAME.app is replaced)
  --app PATH        a file or directory copied into Contents/app (repeatable)
  --link-runtime    link the runtime into the bundle instead of copying it
  --train [--train-timeout SECONDS] [-- ARGS...]
                    run the bundle once (ARGS as the application's arguments, at most
                    SECONDS, default 120) and keep the classes it loads as a class cache in
                    Contents/app (JDK 20 or later)
USAGE
  exit 2
}

die() { echo "make-bundle.sh: $*" >&2; exit 1; }

name="" launcher="" runtime="" config="" output="" link_runtime=0
app_files=()
while [ $# -gt 0 ]; do
  case "$1" in
    --name) name="${2-}"; shift 2 ;;
    --launcher) launcher="${2-}"; shift 2 ;;
    --runtime) runtime="${2-}"; shift 2 ;;
    --config) config="${2-}"; shift 2 ;;
    --output) output="${2-}"; shift 2 ;;
    --app) app_files+=("${2-}"); shift 2 ;;
    --link-runtime) link_runtime=1; shift ;;
    # --- class cache ---
    --train) train=1; shift ;;
    --train-timeout) [ $# -ge 2 ] || cache_usage_error "--train-timeout needs SECONDS"
      train_timeout="$2"; shift 2 ;;
    --) shift; train_args=("$@"); shift $# ;;
    # --- end class cache ---
    -h|--help) usage ;;
    *) echo "make-bundle.sh: unknown argument: $1" >&2; usage ;;
  esac
done

[ -n "$name" ] || die "missing --name"
case "$name" in */*|.|..) die "bad bundle name: $name" ;; esac
[ -n "$launcher" ] || die "missing --launcher"
[ -f "$launcher" ] && [ -x "$launcher" ] || die "launcher not found or not executable: $launcher"
[ -n "$runtime" ] || die "missing --runtime"
[ -d "$runtime" ] || die "runtime directory not found: $runtime"
if [ ! -e "$runtime/lib/libjli.dylib" ] && [ ! -e "$runtime/lib/libjli.so" ] &&
   [ ! -e "$runtime/lib/jli/libjli.dylib" ]; then
  die "no lib/libjli.dylib or lib/libjli.so in runtime: $runtime"
fi
[ -n "$config" ] || die "missing --config"
[ -f "$config" ] || die "configuration file not found: $config"
[ -n "$output" ] || die "missing --output"
for f in ${app_files[@]+"${app_files[@]}"}; do
  [ -e "$f" ] || die "application file not found: $f"
done
# --- class cache ---
case "$train_timeout" in
  ''|*[!0-9]*) train_timeout=0 ;;
esac
[ $((10#$train_timeout)) -gt 0 ] || cache_usage_error "--train-timeout needs a whole number of seconds above 0"
[ "$train" = 1 ] || [ ${#train_args[@]} = 0 ] || cache_usage_error "arguments after -- need --train"
[ "$train" = 0 ] || cache_check_training "$runtime" "$config"
cache_warn_without_default_archive "$runtime"
# --- end class cache ---

runtime_abs="$(cd "$runtime" && pwd)"
mkdir -p "$output"
bundle="$(cd "$output" && pwd)/$name.app"
rm -rf "$bundle"
mkdir -p "$bundle/Contents/MacOS" "$bundle/Contents/app" "$bundle/Contents/runtime/Contents"

cp "$launcher" "$bundle/Contents/MacOS/$name"
chmod 755 "$bundle/Contents/MacOS/$name"
cp "$config" "$bundle/Contents/app/$name.cfg"
for f in ${app_files[@]+"${app_files[@]}"}; do
  cp -R "$f" "$bundle/Contents/app/"
done

home="$bundle/Contents/runtime/Contents/Home"
if [ "$link_runtime" = 1 ]; then
  if [ -e "$runtime_abs/lib/libjli.dylib" ] || [ -e "$runtime_abs/lib/jli/libjli.dylib" ]; then
    ln -s "$runtime_abs" "$home"
  else
    # Leave the runtime itself untouched: mirror its top level with links, and lib with links
    # to each of its entries plus the libjli.dylib name.
    mkdir -p "$home/lib"
    for entry in "$runtime_abs"/*; do
      [ "$(basename "$entry")" = lib ] || ln -s "$entry" "$home/"
    done
    for entry in "$runtime_abs"/lib/*; do
      ln -s "$entry" "$home/lib/"
    done
    ln -s "$runtime_abs/lib/libjli.so" "$home/lib/libjli.dylib"
  fi
else
  cp -R "$runtime_abs" "$home"
  if [ ! -e "$home/lib/libjli.dylib" ] && [ ! -e "$home/lib/jli/libjli.dylib" ]; then
    ln -s libjli.so "$home/lib/libjli.dylib"
  fi
fi

# --- class cache: after assembly, before anything signs the bundle ---
[ "$train" = 0 ] || cache_train "$bundle" "$name" "$train_timeout" "$runtime_abs" ${train_args[@]+"${train_args[@]}"}
# --- end class cache ---

echo "$bundle"
