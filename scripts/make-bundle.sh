#!/usr/bin/env bash
# Assembles a macOS application bundle around the launcher, ready to be signed and shipped:
#
#   <output>/<Name>.app/Contents/Info.plist                what Finder, the Dock and the system read
#   <output>/<Name>.app/Contents/PkgInfo                   APPL????
#   <output>/<Name>.app/Contents/MacOS/<Name>              the launcher
#   <output>/<Name>.app/Contents/Resources/<Name>.icns     the icon (--icon)
#   <output>/<Name>.app/Contents/app/<Name>.cfg            its configuration
#   <output>/<Name>.app/Contents/app/...                   the application's files
#   <output>/<Name>.app/Contents/runtime/Contents/Home     the Java runtime
#   <output>/<Name>.app/Contents/runtime/Contents/Info.plist  makes the runtime a signable bundle
#
# Where the runtime has lib/libjli.so but no lib/libjli.dylib (Linux), the bundle's runtime gets
# lib/libjli.dylib as a link to it, so the launcher finds the library under its macOS name.
#
# The work runs in phases: options, checks (nothing is written before they pass), assembly, steps
# on the assembled bundle, and signing last, because any later change would break the signature.
# Runs with the bash 3.2 that macOS ships.
set -euo pipefail
# --- class cache: the training run lives in lib/train-cache.sh ---
source "$(dirname "${BASH_SOURCE[0]}")/lib/train-cache.sh"
train=0 train_timeout=120 train_args=()
# --- end class cache ---

script_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

usage() {
  cat <<'USAGE'
usage: make-bundle.sh --name NAME --launcher FILE --runtime DIR --config FILE --output DIR
                      --identifier ID [--version V] [--display-name TEXT] [--icon FILE.icns]
                      [--category UTI] [--plist-extra FILE] [--no-plist]
                      [--app PATH]... [--link-runtime] [--sign IDENTITY [--entitlements FILE]]
                      [--train [--train-timeout SECONDS] [-- ARGS...]]
  --name NAME          bundle name: NAME.app, Contents/MacOS/NAME, Contents/app/NAME.cfg
  --launcher FILE      the launcher executable (build/release/bin/applauncher)
  --runtime DIR        a jlink image or a JDK home (holds lib/libjli.so or lib/libjli.dylib);
                       for a macOS JDK bundle X.jdk, its X.jdk/Contents/Home is taken
  --config FILE        the launcher configuration file
  --output DIR         where NAME.app is made (an existing NAME.app is replaced)
  --app PATH           a file or directory copied into Contents/app (repeatable)
  --link-runtime       link the runtime into the bundle instead of copying it (development only:
                       the bundle then cannot move to another machine)
  --identifier ID      CFBundleIdentifier, reverse-DNS (com.example.notes): A-Z a-z 0-9 . -
  --version V          CFBundleShortVersionString and CFBundleVersion (default 1.0)
  --display-name TEXT  CFBundleDisplayName (default: NAME)
  --icon FILE.icns     copied to Contents/Resources/NAME.icns
  --category UTI       LSApplicationCategoryType (public.app-category.productivity)
  --plist-extra FILE   an XML property list whose top-level keys are merged into Info.plist,
                       replacing generated ones (usage strings, document types); needs python3
  --no-plist           write no Info.plist and no PkgInfo
  --sign IDENTITY      sign for distribution with this codesign identity, inside out
  --entitlements FILE  the launcher's entitlements (default: the repository's
                       macosx/native/applauncher/entitlements.plist)
  --train              run the bundle once (ARGS as the application's arguments, at most
                       SECONDS, default 120) and keep the classes it loads as a class cache in
                       Contents/app (JDK 20 or later)
USAGE
}

# Problems with the command line: one line, exit 2.
usage_error() { echo "make-bundle.sh: $*" >&2; exit 2; }
# Problems with the files given or with a step: one line, exit 1.
die() { echo "make-bundle.sh: $*" >&2; exit 1; }

# ---- Options ---------------------------------------------------------------------------------

name="" launcher="" runtime="" config="" output="" link_runtime=0
identifier="" version="" display_name="" icon="" category="" plist_extra="" no_plist=0
sign_identity="" entitlements=""
app_files=()

# take_value OPTION [NEXT...]: sets `value` to the argument after OPTION and `nargs` to 2. No
# argument, an empty one or another option in its place is a missing value.
take_value() {
  if [ $# -lt 2 ] || [ -z "$2" ] || [[ $2 == --* ]]; then usage_error "missing value for $1"; fi
  value="$2"
  nargs=2
}

while [ $# -gt 0 ]; do
  nargs=1
  case "$1" in
    --name) take_value "$@"; name="$value" ;;
    --launcher) take_value "$@"; launcher="$value" ;;
    --runtime) take_value "$@"; runtime="$value" ;;
    --config) take_value "$@"; config="$value" ;;
    --output) take_value "$@"; output="$value" ;;
    --app) take_value "$@"; app_files+=("$value") ;;
    --link-runtime) link_runtime=1 ;;
    --identifier) take_value "$@"; identifier="$value" ;;
    --version) take_value "$@"; version="$value" ;;
    --display-name) take_value "$@"; display_name="$value" ;;
    --icon) take_value "$@"; icon="$value" ;;
    --category) take_value "$@"; category="$value" ;;
    --plist-extra) take_value "$@"; plist_extra="$value" ;;
    --no-plist) no_plist=1 ;;
    --sign) take_value "$@"; sign_identity="$value" ;;
    --entitlements) take_value "$@"; entitlements="$value" ;;
    # --- class cache ---
    --train) train=1 ;;
    --train-timeout) take_value "$@"; train_timeout="$value" ;;
    --) train_args=("${@:2}"); nargs=$# ;;
    # --- end class cache ---
    -h|--help) usage; exit 0 ;;
    *) usage_error "unknown argument: $1" ;;
  esac
  shift "$nargs"
done

# ---- Checks: the command line (exit 2) -------------------------------------------------------

# has_control TEXT: whether TEXT holds a control character, which XML 1.0 cannot carry at all.
has_control() { case "$1" in *[[:cntrl:]]*) return 0 ;; esac; return 1; }

[ -n "$name" ] || usage_error "missing --name"
case "$name" in */*|.|..) usage_error "bad bundle name: $name" ;; esac
case "$name" in *.app) usage_error "--name takes the name without .app: $name" ;; esac
has_control "$name" && usage_error "control character in --name"
[ -n "$launcher" ] || usage_error "missing --launcher"
[ -n "$runtime" ] || usage_error "missing --runtime"
[ -n "$config" ] || usage_error "missing --config"
[ -n "$output" ] || usage_error "missing --output"

if [ "$no_plist" = 1 ]; then
  for given in "--identifier:$identifier" "--version:$version" "--display-name:$display_name" \
               "--icon:$icon" "--category:$category" "--plist-extra:$plist_extra"; do
    [ -z "${given#*:}" ] || usage_error "--no-plist cannot go with ${given%%:*}"
  done
  [ -z "$sign_identity" ] || usage_error "--sign needs the Info.plist that --no-plist leaves out"
else
  [ -n "$identifier" ] || usage_error "missing --identifier (or give --no-plist)"
  # Spelled out, not as ranges: bash 3.2 matches ranges by the locale's collation.
  case "$identifier" in
    *[!abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-]*)
      usage_error "bad identifier (only A-Z a-z 0-9 . - allowed): $identifier" ;;
  esac
  version="${version:-1.0}"
  has_control "$version" && usage_error "control character in --version"
  has_control "$display_name" && usage_error "control character in --display-name"
  has_control "$category" && usage_error "control character in --category"
fi
if [ -n "$sign_identity" ]; then
  # Signing through the link would sign, and change, the runtime outside the bundle.
  [ "$link_runtime" = 0 ] || usage_error "--sign cannot go with --link-runtime"
elif [ -n "$entitlements" ]; then
  usage_error "--entitlements needs --sign"
fi

# strip_slashes PATH: PATH without trailing slashes; macOS cp -R copies the contents of "dir/"
# rather than the directory.
strip_slashes() {
  local p="$1"
  while [ "$p" != / ] && [ "${p%/}" != "$p" ]; do p="${p%/}"; done
  printf '%s' "$p"
}
if [ ${#app_files[@]} -gt 0 ]; then
  for i in "${!app_files[@]}"; do
    app_files[i]="$(strip_slashes "${app_files[$i]}")"
    [ "$(basename "${app_files[$i]}")" != "$name.cfg" ] ||
      usage_error "--app ${app_files[$i]} would replace the configuration $name.cfg;" \
        "give it with --config"
  done
fi

# --- class cache ---
case "$train_timeout" in
  ''|*[!0-9]*) train_timeout=0 ;;
esac
[ $((10#$train_timeout)) -gt 0 ] || usage_error "--train-timeout needs a whole number of seconds above 0"
[ "$train" = 1 ] || [ ${#train_args[@]} = 0 ] || usage_error "arguments after -- need --train"
# --- end class cache ---

# ---- Checks: the files (exit 1) --------------------------------------------------------------

[ -f "$launcher" ] && [ -x "$launcher" ] || die "launcher not found or not executable: $launcher"
[ -d "$runtime" ] || die "runtime directory not found: $runtime"
# A macOS JDK bundle (X.jdk) keeps the runtime in Contents/Home.
if [ ! -d "$runtime/lib" ] && [ -d "$runtime/Contents/Home" ]; then
  runtime="${runtime%/}/Contents/Home"
fi
if [ ! -e "$runtime/lib/libjli.dylib" ] && [ ! -e "$runtime/lib/libjli.so" ] &&
   [ ! -e "$runtime/lib/jli/libjli.dylib" ]; then
  die "no lib/libjli.dylib or lib/libjli.so in runtime: $runtime"
fi
[ -f "$config" ] || die "configuration file not found: $config"
for f in ${app_files[@]+"${app_files[@]}"}; do
  [ -e "$f" ] || die "application file not found: $f"
done
if [ -n "$icon" ]; then
  [ -f "$icon" ] || die "icon not found: $icon"
  [ "$(od -An -tx1 -N4 "$icon" | tr -d ' \n')" = 69636e73 ] || die "not an .icns file: $icon"
fi
# --- class cache ---
[ "$train" = 0 ] || cache_check_training "$runtime" "$config"
# The bundle checker warns about a runtime without a default archive itself.
checker="$(dirname "$launcher")/check-bundle"
[ -x "$checker" ] || checker="$script_dir/../build/default/bin/check-bundle"
[ -x "$checker" ] || cache_warn_without_default_archive "$runtime"
# --- end class cache ---

# The one step a bash script cannot do soundly: reading and merging property lists.
merge_plist() { # MODE PLIST [EXTRA]: MODE check reads PLIST, MODE merge adds EXTRA to PLIST
  python3 - "$@" <<'PY'
import plistlib, sys
mode, path = sys.argv[1], sys.argv[2]
def load(p):
    try:
        with open(p, "rb") as f:
            value = plistlib.load(f)
    except Exception as e:
        sys.exit("make-bundle.sh: not a property list: %s: %s" % (p, " ".join(str(e).split())))
    if not isinstance(value, dict):
        sys.exit("make-bundle.sh: the top level of %s is not a dictionary" % p)
    return value
def dump(value, source):
    try:
        return plistlib.dumps(value, fmt=plistlib.FMT_XML, sort_keys=False)
    except Exception as e:  # such as an integer beyond 64 bits
        sys.exit("make-bundle.sh: %s holds a value that XML property lists cannot carry: %s"
                 % (source, " ".join(str(e).split())))
if mode == "check":
    dump(load(path), path)
else:
    info = load(path)
    info.update(load(sys.argv[3]))
    text = dump(info, sys.argv[3])
    with open(path, "wb") as f:
        f.write(text)
PY
}
if [ -n "$plist_extra" ]; then
  [ -f "$plist_extra" ] || die "property list not found: $plist_extra"
  command -v python3 >/dev/null || die "--plist-extra needs python3, which is not on PATH"
  merge_plist check "$plist_extra" || exit 1
fi

if [ -n "$sign_identity" ]; then
  if [ -z "$entitlements" ]; then
    entitlements="$(cd "$script_dir/.." && pwd)/macosx/native/applauncher/entitlements.plist"
  fi
  [ -f "$entitlements" ] || die "entitlements file not found: $entitlements"
  command -v codesign >/dev/null || die "--sign needs codesign (macOS), which is not on PATH"
fi

# ---- Assembly --------------------------------------------------------------------------------

# The physical path: copying a link to the runtime would leave a link in the bundle.
runtime_abs="$(cd "$runtime" && pwd -P)"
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
  # What the runtime's links name is copied: a link out of the bundle would name the packager's
  # files (a JDK home links its certificates and settings to /etc).
  cp -RL "$runtime_abs" "$home"
  if [ ! -e "$home/lib/libjli.dylib" ] && [ ! -e "$home/lib/jli/libjli.dylib" ]; then
    ln -s libjli.so "$home/lib/libjli.dylib"
  fi
fi

# xml_escape TEXT: TEXT with the five XML special characters as entities.
xml_escape() {
  printf '%s' "$1" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' \
    -e 's/"/\&quot;/g' -e "s/'/\&apos;/g"
}
plist_head() {
  printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' \
    '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">' \
    '<plist version="1.0">' '<dict>'
}
plist_tail() { printf '%s\n' '</dict>' '</plist>'; }
plist_string() { printf '\t<key>%s</key>\n\t<string>%s</string>\n' "$1" "$(xml_escape "$2")"; }
plist_true() { printf '\t<key>%s</key>\n\t<true/>\n' "$1"; }

if [ "$no_plist" = 0 ]; then
  if [ -n "$icon" ]; then
    mkdir -p "$bundle/Contents/Resources"
    cp "$icon" "$bundle/Contents/Resources/$name.icns"
  fi
  info="$bundle/Contents/Info.plist"
  {
    plist_head
    plist_string CFBundleExecutable "$name"
    plist_string CFBundleIdentifier "$identifier"
    plist_string CFBundleName "$name"
    plist_string CFBundleDisplayName "${display_name:-$name}"
    plist_string CFBundlePackageType APPL
    plist_string CFBundleShortVersionString "$version"
    plist_string CFBundleVersion "$version"
    plist_string CFBundleInfoDictionaryVersion 6.0
    [ -z "$icon" ] || plist_string CFBundleIconFile "$name.icns"
    [ -z "$category" ] || plist_string LSApplicationCategoryType "$category"
    plist_string LSMinimumSystemVersion 11.0
    plist_true NSHighResolutionCapable
    plist_true NSSupportsAutomaticGraphicsSwitching
    plist_tail
  } > "$info"
  [ -z "$plist_extra" ] || merge_plist merge "$info" "$plist_extra" || exit 1
  printf 'APPL????' > "$bundle/Contents/PkgInfo"
  # codesign signs a folder only as a bundle, which an Info.plist makes of the runtime.
  {
    plist_head
    plist_string CFBundleIdentifier "$identifier.runtime"
    plist_string CFBundleName "$name runtime"
    plist_string CFBundlePackageType BNDL
    plist_string CFBundleShortVersionString "$version"
    plist_string CFBundleVersion "$version"
    plist_string CFBundleInfoDictionaryVersion 6.0
    plist_tail
  } > "$bundle/Contents/runtime/Contents/Info.plist"
  if command -v plutil >/dev/null; then
    for p in "$info" "$bundle/Contents/runtime/Contents/Info.plist"; do
      lint="$(plutil -lint -s "$p" 2>&1)" ||
        die "plutil -lint rejects $p: $(printf '%s' "$lint" | tr '\n' ' ')"
    done
  fi
fi

# ---- Steps on the assembled bundle -----------------------------------------------------------
# Steps that check or add to the finished bundle go here, after assembly and before signing: the
# signature must cover whatever they add.

# --- class cache: after assembly, before the check and anything that signs the bundle ---
[ "$train" = 0 ] || cache_train "$bundle" "$name" "$train_timeout" "$runtime_abs" ${train_args[@]+"${train_args[@]}"}
# --- end class cache ---

# --- Check the bundle as the launcher will read it: refuse it on errors, show the findings. ---
if [ -x "$checker" ]; then
  check_rc=0
  findings="$("$checker" "$bundle" 2>&1)" || check_rc=$?
  case "$findings" in *": error: "*|*": warning: "*|check-bundle:*) printf '%s\n' "$findings" >&2 ;; esac
  # A linked runtime leads out of the bundle by design: shown, not refused.
  [ "$check_rc" = 0 ] || [ "$link_runtime" = 1 ] ||
    die "the bundle has errors (left for inspection): $bundle"
else
  echo "make-bundle.sh: no check-bundle beside the launcher or in build/default/bin; the bundle is not checked" >&2
fi
# --- End of the bundle check. ---

# ---- Signing, last ---------------------------------------------------------------------------

# is_macho FILE: whether FILE is a Mach-O file or a universal binary, by its first eight bytes.
is_macho() {
  local head
  head="$(od -An -tx1 -N8 "$1" 2>/dev/null | tr -d ' \n')" || return 1
  [ "${#head}" = 16 ] || return 1
  case "$head" in
    feedface*|feedfacf*|cefaedfe*|cffaedfe*) return 0 ;;
    # A Java class file starts with the same four bytes, then its version (45 and up); a
    # universal binary has its handful of architectures there.
    cafebabe*|cafebabf*) [ $((16#${head:8:8})) -ge 1 ] && [ $((16#${head:8:8})) -lt 20 ] ;;
    *) return 1 ;;
  esac
}
sign() { # PATH [ENTITLEMENTS]
  if [ $# -gt 1 ]; then
    codesign --force --timestamp --options runtime --entitlements "$2" --sign "$sign_identity" "$1"
  else
    codesign --force --timestamp --options runtime --sign "$sign_identity" "$1"
  fi || die "codesign failed on $1"
}

if [ -n "$sign_identity" ]; then
  # Inside out: a signature covers what it contains, so the contents are signed first. The
  # application's own native libraries need signatures as much as the runtime's.
  while IFS= read -r -d '' f; do
    if is_macho "$f"; then sign "$f"; fi
  done < <(find "$home" "$bundle/Contents/app" -type f -print0)
  sign "$bundle/Contents/runtime"
  sign "$bundle/Contents/MacOS/$name" "$entitlements"
  # The bundle's signature lives in its main executable: it must carry the entitlements again.
  sign "$bundle" "$entitlements"
  codesign --verify --deep --strict "$bundle" || die "the signed bundle does not verify: $bundle"
fi

echo "$bundle"
