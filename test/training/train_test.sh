#!/usr/bin/env bash
# The class cache of scripts/make-bundle.sh --train and the runtimes the scripts make:
#
#   train_test.sh cfg     ROOT LAUNCHER FAKEJLI        the option lands where the launcher reads it
#   train_test.sh refuse  ROOT LAUNCHER FAKEJLI JDK    runtimes and arguments that --train refuses
#   train_test.sh train   ROOT LAUNCHER JAR            real training runs on a JDK 24+ runtime
#   train_test.sh runtime ROOT JLINK                   default class-data archive of made runtimes
set -uo pipefail
mode="$1" root="$2"
shift 2
make_bundle="$root/scripts/make-bundle.sh"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail=0
unset TARNWICK_DEBUG JAVA_TOOL_OPTIONS _JAVA_OPTIONS JDK_JAVA_OPTIONS FAKE_JLI_RC FAKE_JLI_REENTER
failed() { echo "FAIL: $*"; fail=1; }

# Adds a java-options line where the launcher reads it, through the launcher's own parser in the
# bundle checker beside the launcher.
cache_cfg_add_java_option() { # CONFIG OPTION
  "$(dirname "$launcher")/check-bundle" --cfg-query add-java-option "$1" "$2"
}

# A runtime of nothing but the stand-in launcher library.
standin_runtime() { # DIR FAKEJLI
  mkdir -p "$1/lib"
  ln -s "$2" "$1/lib/libjli.so"
}

# The arguments the stand-in library received, without argument 0 and -Dtarnwick.app-path, as
# one line separated by "|".
recorded_args() { # RECORD
  grep '^argv\[[0-9]*\]=' "$1" | grep -v '^argv\[0\]=' | grep -v '^argv\[[0-9]*\]=-Dtarnwick.app-path=' |
    sed 's/^argv\[[0-9]*\]=//' | paste -sd'|' -
}

case "$mode" in
cfg)
  launcher="$1" fakejli="$2"
  standin_runtime "$tmp/runtime" "$fakejli"
  app='[Application]\napp.mainclass=x\napp.classpath=$APPDIR/x.jar\n'
  # The class path names a file that is there, or the bundle check would refuse the bundle.
  touch "$tmp/x.jar"
  # name | configuration (printf format) | arguments the launcher passes on
  cases=(
    "section before arguments|${app}[JavaOptions]\njava-options=-Xmx64m\n\n[ArgOptions]\narguments=first\n|-classpath|@/x.jar|-Xmx64m|-XX:AOTCache=@/Demo.aot|x|first"
    "no section, no last line feed|${app}[ArgOptions]\narguments=first|-classpath|@/x.jar|-XX:AOTCache=@/Demo.aot|x|first"
    "empty section|${app}[JavaOptions]\n[ArgOptions]\narguments=first\n|-classpath|@/x.jar|-XX:AOTCache=@/Demo.aot|x|first"
    "later occurrence replaces the first|${app}[JavaOptions]\njava-options=-Xmx32m\n[ArgOptions]\narguments=first\n[JavaOptions]\njava-options=-Xmx64m\n|-classpath|@/x.jar|-Xmx64m|-XX:AOTCache=@/Demo.aot|x|first"
    "later occurrence without properties|${app}[JavaOptions]\njava-options=-Xmx64m\n[JavaOptions]\n; none\nother=1\n[ArgOptions]\narguments=first\n|-classpath|@/x.jar|-Xmx64m|-XX:AOTCache=@/Demo.aot|x|first"
    "header with trailing text, CRLF lines|[Application]\r\napp.mainclass=x\r\n[JavaOptions] options\r\njava-options=-Xmx64m\r\n[ArgOptions]\r\narguments=first\r\n|-Xmx64m\r|-XX:AOTCache=@/Demo.aot|x\r|first\r"
  )
  for row in "${cases[@]}"; do
    name="${row%%|*}" rest="${row#*|}"
    format="${rest%%|*}" expected="${rest#*|}"
    rm -rf "$tmp/out" "$tmp/record"
    printf "$format" >"$tmp/Demo.cfg"
    bundle="$("$make_bundle" --no-plist --name Demo --launcher "$launcher" --runtime "$tmp/runtime" \
      --config "$tmp/Demo.cfg" --app "$tmp/x.jar" --output "$tmp/out" 2>/dev/null)" ||
      { failed "$name: make-bundle.sh failed"; continue; }
    cache_cfg_add_java_option "$bundle/Contents/app/Demo.cfg" '-XX:AOTCache=$APPDIR/Demo.aot'
    if [ "$(grep -c '^\[JavaOptions\]' "$bundle/Contents/app/Demo.cfg")" -gt \
         "$(printf "$format" | grep -c '^\[JavaOptions\]' || true)" ] &&
       printf "$format" | grep -q '^\[JavaOptions\]'; then
      failed "$name: a second [JavaOptions] header"
    fi
    FAKE_JLI_RECORD="$tmp/record" "$bundle/Contents/MacOS/Demo" || { failed "$name: launch failed"; continue; }
    got="$(recorded_args "$tmp/record")"
    want="$(printf '%s' "$expected" | sed "s|@|$bundle/Contents/app|g")"
    want="${want//\\r/$'\r'}"
    [ "$got" = "$want" ] || failed "$name: the launcher passed '$got', expected '$want'"
  done
  # A runtime whose JVM has no default class-data archive is warned of, and only such a one: by
  # the bundle check beside the launcher, or by make-bundle.sh itself when told --no-check.
  printf '[Application]\napp.mainclass=x\n' >"$tmp/Demo.cfg"
  mkdir -p "$tmp/alone"
  cp "$launcher" "$tmp/alone/"
  for archive in with without; do
    standin_runtime "$tmp/rt-$archive" "$fakejli"
    mkdir -p "$tmp/rt-$archive/lib/server"
    touch "$tmp/rt-$archive/lib/server/libjvm.so"
    [ "$archive" = without ] || touch "$tmp/rt-$archive/lib/server/classes.jsa"
    for checked in checked unchecked; do
      if [ "$checked" = checked ]; then
        use="$launcher" unchecked=()
        want="warning: the runtime has no default class-data archive"
      else
        use="$tmp/alone/$(basename "$launcher")" unchecked=(--no-check)
        want="make-bundle.sh: warning: runtime has no default class-data archive ($tmp/rt-$archive/lib/server/classes.jsa); make it with jlink --generate-cds-archive or bin/java -Xshare:dump"
      fi
      err="$("$make_bundle" --no-plist --name Demo --launcher "$use" --runtime "$tmp/rt-$archive" \
        --config "$tmp/Demo.cfg" --output "$tmp/out" ${unchecked[@]+"${unchecked[@]}"} 2>&1 >/dev/null)"
      if [ "$archive" = with ]; then
        case "$err" in *"class-data archive"*) failed "runtime with archive, $checked: '$err'" ;; esac
      else
        case "$err" in *"$want"*) ;; *) failed "runtime without archive, $checked: '$err'" ;; esac
      fi
    done
  done
  ;;

refuse)
  launcher="$1" fakejli="$2" jdk="$3"
  printf '[Application]\napp.mainclass=x\n' >"$tmp/Demo.cfg"
  printf '[JavaOptions]\njava-options=-XX:AOTCache=$APPDIR/old.aot\n' >"$tmp/Cached.cfg"
  for v in 17.0.15 19.0.2 1.8.0_402 21.0.1 none; do
    standin_runtime "$tmp/rt-$v" "$fakejli"
    [ "$v" = none ] || printf 'IMPLEMENTOR="x"\nJAVA_VERSION="%s"\n' "$v" >"$tmp/rt-$v/release"
  done
  # The runtime that app.runtime names is the one whose version counts.
  mkdir -p "$tmp/rt19-folder/Contents"
  ln -s "$tmp/rt-19.0.2" "$tmp/rt19-folder/Contents/Home"
  printf '[Application]\napp.mainclass=x\napp.runtime=%s\n' "$tmp/rt19-folder" >"$tmp/Other.cfg"
  refused="before JDK 20 its class archive would hold the application's absolute paths and be lost when the user moves the application"
  # The tests' own JDK, whichever it is: refused before 20.
  jdk_major="$(sed -n 's/^JAVA_VERSION="\(1\.\)\{0,1\}\([0-9]*\).*/\2/p' "$jdk/release")"
  jdk_case="tests' JDK $jdk_major|1|--train needs a runtime of JDK 20 or later, this one is JDK $jdk_major: $refused|--runtime|$jdk|--train"
  # name | expected exit code | expected line on stderr | arguments after the common ones
  cases=(
    "app.runtime names a JDK 19|1|--train needs a runtime of JDK 20 or later, this one is JDK 19: $refused|--runtime|$tmp/rt-21.0.1|--config|$tmp/Other.cfg|--train"
    "JDK 19|1|--train needs a runtime of JDK 20 or later, this one is JDK 19: $refused|--runtime|$tmp/rt-19.0.2|--train"
    "JDK 8 version form|1|--train needs a runtime of JDK 20 or later, this one is JDK 8: $refused|--runtime|$tmp/rt-1.8.0_402|--train"
    "no release file|1|cannot tell the runtime's Java version: no JAVA_VERSION in $tmp/rt-none/release|--runtime|$tmp/rt-none|--train"
    "cache option in the configuration|1|configuration already sets a class cache option, which --train sets itself: $tmp/Cached.cfg|--runtime|$tmp/rt-21.0.1|--config|$tmp/Cached.cfg|--train"
    "timeout not a number|2|--train-timeout needs a whole number of seconds above 0|--runtime|$tmp/rt-21.0.1|--train|--train-timeout|ten"
    "timeout zero|2|--train-timeout needs a whole number of seconds above 0|--runtime|$tmp/rt-21.0.1|--train|--train-timeout|00"
    "timeout without value|2|missing value for --train-timeout|--runtime|$tmp/rt-21.0.1|--train|--train-timeout"
    "arguments without --train|2|arguments after -- need --train|--runtime|$tmp/rt-21.0.1|--|--exit"
  )
  [ "${jdk_major:-0}" -ge 20 ] || cases+=("$jdk_case")
  for row in "${cases[@]}"; do
    IFS='|' read -r -a f <<<"$row"
    name="${f[0]}" code="${f[1]}" line="${f[2]}"
    rm -rf "$tmp/out"
    err="$("$make_bundle" --no-plist --name Demo --launcher "$launcher" --config "$tmp/Demo.cfg" \
      --output "$tmp/out" "${f[@]:3}" 2>&1 >/dev/null)"
    rc=$?
    [ "$rc" = "$code" ] || failed "$name: exit code $rc, expected $code"
    [ "$err" = "make-bundle.sh: $line" ] || failed "$name: stderr '$err'"
    [ ! -e "$tmp/out" ] || failed "$name: something was made in the output directory"
  done
  ;;

train)
  launcher="$1" jar="$2"
  source "$root/scripts/lib/find-jdk.sh"
  jdk25="$(find_jdk25)"
  if [ -z "$jdk25" ]; then
    echo "SKIP: no JDK 24 or later (set JAVA25_HOME): the training runs were not tried"
    exit 77
  fi
  "$root/scripts/make-runtime.sh" "$tmp/rt25" "$jdk25/bin/jlink" java.base || exit 1
  # The same JVM behind a release file of JDK 21, for the dynamic archive of JDK 20 to 23.
  cp -R "$tmp/rt25" "$tmp/rt21"
  sed 's/^JAVA_VERSION=.*/JAVA_VERSION="21.0.1"/' "$tmp/rt25/release" >"$tmp/rt21/release"
  mkdir -p "$tmp/app"
  cp "$jar" "$tmp/app/train.jar"
  cfg='[Application]\napp.mainclass=train.TrainApp\napp.classpath=$APPDIR/train.jar\n\n[JavaOptions]\njava-options=-Xmx64m\n\n[ArgOptions]\narguments=first\n'
  printf "$cfg" >"$tmp/Demo.cfg"
  # name | runtime | cache file | option that uses it | strict option | exit code | timeout | warning | training arguments
  cases=(
    "JDK 25|rt25|Demo.aot|-XX:AOTCache|-XX:AOTMode=on|0|120||--exit"
    "JDK 21 dynamic archive|rt21|Demo.jsa|-XX:SharedArchiveFile|-Xshare:on|0|120||--exit"
    "stopped after the timeout|rt25|Demo.aot|-XX:AOTCache|-XX:AOTMode=on|0|4|training run did not end within 4 s and was stopped; the class cache holds the classes loaded until then|--hang"
    "files written into the bundle|rt25|Demo.aot|-XX:AOTCache|-XX:AOTMode=on|0|120|removed 1 path(s) the training run left in the bundle, first @/Contents/app/litter.txt|--litter"
    "failing training run|rt25||||1|120|training run of Demo.app failed with exit code 3|--fail"
  )
  for row in "${cases[@]}"; do
    IFS='|' read -r -a f <<<"$row"
    name="${f[0]}" rt="$tmp/${f[1]}" file="${f[2]}" option="${f[3]}" strict="${f[4]}" code="${f[5]}"
    if [ "${TW_SANITIZED:-0}" = 1 ] && [ "$file" = Demo.jsa ]; then
      # HotSpot's dynamic archive dump copies past the end of its own buffers, which
      # AddressSanitizer's memcpy reports in the sanitized launcher's process.
      echo "skipped under the sanitizers: $name"
      continue
    fi
    rm -rf "$tmp/out" "$tmp/plain" "$tmp/moved"
    plain="$("$make_bundle" --no-plist --name Demo --launcher "$launcher" --runtime "$rt" --config "$tmp/Demo.cfg" \
      --app "$tmp/app/train.jar" --output "$tmp/plain" 2>/dev/null)"
    bundle="$tmp/out/Demo.app"
    out="$("$make_bundle" --no-plist --name Demo --launcher "$launcher" --runtime "$rt" --config "$tmp/Demo.cfg" \
      --app "$tmp/app/train.jar" --output "$tmp/out" --train --train-timeout "${f[6]}" -- "${f[@]:8}" 2>"$tmp/err")"
    rc=$?
    [ "$rc" = "$code" ] || { failed "$name: exit code $rc, expected $code"; cat "$tmp/err"; continue; }
    # The count of the JVM's Skipping lines is a note, not a warning.
    warnings="$(grep '^make-bundle.sh: ' "$tmp/err" | grep -v '^make-bundle.sh: note: ')"
    want="${f[7]:+make-bundle.sh: ${f[7]//@/$bundle}}"
    [ "$rc" = 0 ] && [ -n "$want" ] && want="make-bundle.sh: warning: ${f[7]//@/$bundle}"
    [ "$warnings" = "$want" ] || failed "$name: make-bundle.sh said '$warnings', expected '$want'"
    if [ "$rc" != 0 ]; then
      [ ! -e "$bundle" ] || failed "$name: the bundle of a failed training run is left"
      continue
    fi
    [ "$out" = "$bundle" ] || failed "$name: standard output '$out'"
    # The bundle's own check (its findings go to stderr) and a later one find nothing: the cache
    # is not older than the configuration that the option was added to.
    findings="$(grep -v '^make-bundle.sh: ' "$tmp/err" | grep ': \(warning\|error\): ')"
    [ -z "$findings" ] || failed "$name: the bundle check said '$findings'"
    checked="$("$(dirname "$launcher")/check-bundle" "$bundle" 2>&1)"
    [ "$checked" = "0 errors, 0 warnings" ] || failed "$name: check-bundle said '$checked'"
    [ -s "$bundle/Contents/app/$file" ] || failed "$name: no $file"
    # Nothing but the cache differs from a bundle made without training.
    diff <(cd "$plain" && find . | LC_ALL=C sort) <(cd "$bundle" && find . | grep -vx "./Contents/app/$file" | LC_ALL=C sort) \
      >/dev/null || failed "$name: the training run left files in the bundle"
    expected_cfg="$(printf "$cfg" | sed "s|^java-options=-Xmx64m\$|&\\
java-options=$option=\$APPDIR/$file|")"
    [ "$(cat "$bundle/Contents/app/Demo.cfg")" = "$expected_cfg" ] ||
      failed "$name: configuration is $(cat "$bundle/Contents/app/Demo.cfg")"
    # Moved elsewhere, the bundle starts with no line from the JVM, and a JVM told to fail
    # without its cache still starts.
    mkdir -p "$tmp/moved"
    mv "$bundle" "$tmp/moved/"
    moved="$tmp/moved/Demo.app"
    out="$("$moved/Contents/MacOS/Demo" 2>"$tmp/err")"
    rc=$?
    [ "$rc" = 0 ] && [ "$out" = "train-app first" ] && [ ! -s "$tmp/err" ] ||
      failed "$name: moved bundle gave $rc, '$out', '$(cat "$tmp/err")'"
    cache_cfg_add_java_option "$moved/Contents/app/Demo.cfg" "$strict"
    out="$("$moved/Contents/MacOS/Demo" 2>&1)" || failed "$name: the cache is not used: $out"
  done
  ;;

runtime)
  jlink="$1"
  # A jlink that lacks the archive plugin, as some builds do.
  mkdir -p "$tmp/bin"
  cat >"$tmp/bin/jlink" <<EOF
#!/usr/bin/env bash
if [ "\$1" = --list-plugins ]; then "$jlink" "\$@" | grep -v -- --generate-cds-archive; exit 0; fi
for a in "\$@"; do [ "\$a" != --generate-cds-archive ] || { echo "no such plugin" >&2; exit 1; }; done
exec "$jlink" "\$@"
EOF
  chmod +x "$tmp/bin/jlink"
  for j in "$jlink" "$tmp/bin/jlink"; do
    rm -rf "$tmp/rt"
    err="$("$root/scripts/make-runtime.sh" "$tmp/rt" "$j" java.base 2>&1)" || { failed "$j: $err"; continue; }
    [ -z "$err" ] || failed "$j: make-runtime.sh said '$err'"
    [ -s "$tmp/rt/lib/server/classes.jsa" ] || failed "$j: no lib/server/classes.jsa"
    [ -e "$tmp/rt/lib/libjli.dylib" ] || failed "$j: no lib/libjli.dylib"
    "$tmp/rt/bin/java" -Xshare:on -version >/dev/null 2>&1 || failed "$j: the archive does not map"
  done
  ;;
esac
exit $fail
