# shellcheck shell=bash
# Class cache of a bundle, sourced by make-bundle.sh: a training run of the bundle's own launcher
# records the classes the application loads, and the JVM writes them to a file in Contents/app
# that later starts map instead of loading and linking each class again.
#
#   JDK 24 and later   Contents/app/<name>.aot, -XX:AOTCache=$APPDIR/<name>.aot
#   JDK 20 to 23       Contents/app/<name>.jsa, -XX:SharedArchiveFile=$APPDIR/<name>.jsa
#
# Before JDK 20 a dynamic archive holds the application's absolute paths, so it stops working
# once the user moves the application; those runtimes are refused.
#
# The cache is always made afresh: the JVM does not notice that a JAR changed after the cache was
# made and keeps using the classes in the cache.

# Seconds between asking a training run to stop (SIGTERM, on which the JVM still writes what it
# recorded) and killing it.
cache_stop_grace=15
cache_train_pid=""
cache_work=""
# The bundle while its training run is under way: a make-bundle.sh that ends then leaves none.
cache_partial=""

cache_die() { echo "make-bundle.sh: $*" >&2; exit 1; }
cache_warn() { echo "make-bundle.sh: warning: $*" >&2; }

# The major Java version of a runtime from its release file: JAVA_VERSION="25.0.3" gives 25,
# "1.8.0_402" gives 8.
cache_runtime_major() { # RUNTIME
  local line version
  line="$(grep -m1 '^JAVA_VERSION=' "$1/release" 2>/dev/null || true)"
  version="${line#JAVA_VERSION=}"
  version="${version//\"/}"
  case "$version" in
    1.*) version="${version#1.}" ;;
  esac
  version="${version%%[!0-9]*}"
  [ -n "$version" ] || cache_die "cannot tell the runtime's Java version: no JAVA_VERSION in $1/release"
  echo "$version"
}

# Warns when the runtime has a JVM but no default class-data archive beside it: every start
# then parses and links the JDK's own classes afresh.
cache_warn_without_default_archive() { # RUNTIME
  local jvm
  for jvm in "$1"/lib/*/libjvm.so "$1"/lib/*/libjvm.dylib; do
    [ -e "$jvm" ] || continue
    if [ ! -e "$(dirname "$jvm")/classes.jsa" ]; then
      cache_warn "runtime has no default class-data archive ($(dirname "$jvm")/classes.jsa); make it with jlink --generate-cds-archive or bin/java -Xshare:dump"
    fi
  done
}

# Checks, before anything is assembled, that a training run can make a cache for this runtime
# and configuration.
cache_check_training() { # RUNTIME CONFIG
  local major
  major="$(cache_runtime_major "$1")" || exit 1
  if [ "$major" -lt 20 ]; then
    cache_die "--train needs a runtime of JDK 20 or later, this one is JDK $major: before JDK 20 its class archive would hold the application's absolute paths and be lost when the user moves the application"
  fi
  if grep -Eq '^java-options=.*-XX:(AOTCache|AOTCacheOutput|AOTConfiguration|AOTMode|SharedArchiveFile|ArchiveClassesAtExit)=' "$2"; then
    cache_die "configuration already sets a class cache option, which --train sets itself: $2"
  fi
}

# Adds a java-options line to the configuration's [JavaOptions] section: after the last
# recognised property line of the occurrence of that section the launcher uses (a later
# occurrence with properties replaces an earlier one), or after its header. Without any
# [JavaOptions] header a new section is appended at the end, where its header ends whatever
# section came before.
cache_cfg_add_java_option() { # CONFIG OPTION
  local tmp="$1.tmp.$$"
  CACHE_OPTION="java-options=$2" LC_ALL=C awk '
    # A property line counts when its name, the text before the first "=" that no backslash
    # precedes, is one the launcher knows.
    function recognised(line,    pos) {
      for (pos = 1; pos <= length(line); pos++)
        if (substr(line, pos, 1) == "=" && (pos == 1 || substr(line, pos - 1, 1) != "\\")) break
      return substr(line, 1, pos - 1) ~ /^(app\.(version|mainjar|mainmodule|mainclass|classpath|modulepath|runtime|splash|memory)|arguments|java-options)$/
    }
    # A header names the text between "[" and the last "]" of the line.
    function header(line,    pos, last) {
      for (pos = 2; pos <= length(line); pos++) if (substr(line, pos, 1) == "]") last = pos
      return last ? substr(line, 2, last - 2) : ""
    }
    {
      lines[NR] = $0
      first = substr($0, 1, 1)
      if (first == "[") {
        if (header($0) == "JavaOptions") { occ++; at[occ] = NR; current = occ }
        else current = 0
      } else if (current && first != ";" && $0 != "" && recognised($0)) {
        at[current] = NR; filled[current] = 1
      }
    }
    END {
      target = occ
      for (i = occ; i >= 1; i--) if (filled[i]) { target = i; break }
      for (i = 1; i <= NR; i++) {
        print lines[i]
        if (target && i == at[target]) print ENVIRON["CACHE_OPTION"]
      }
      if (!target) {
        if (NR) print ""
        print "[JavaOptions]"
        print ENVIRON["CACHE_OPTION"]
      }
    }' "$1" >"$tmp" && mv "$tmp" "$1" || { rm -f "$tmp"; cache_die "cannot write $1"; }
}

# Runs COMMAND... with its output on stderr, asks it to stop after SECONDS and kills it when it
# does not stop then. Sets cache_run_rc to its exit status and cache_run_stop to "" (ended by
# itself), "stopped" or "killed".
cache_run_bounded() { # SECONDS COMMAND...
  local deadline=$((SECONDS + $1 + 1)) kill_at=0
  shift
  cache_run_stop=""
  "$@" </dev/null >&2 &
  cache_train_pid=$!
  while kill -0 "$cache_train_pid" 2>/dev/null; do
    if [ -z "$cache_run_stop" ] && [ "$SECONDS" -ge "$deadline" ]; then
      kill -TERM "$cache_train_pid" 2>/dev/null || true
      cache_run_stop=stopped
      kill_at=$((SECONDS + cache_stop_grace))
    elif [ "$cache_run_stop" = stopped ] && [ "$SECONDS" -ge "$kill_at" ]; then
      kill -KILL "$cache_train_pid" 2>/dev/null || true
      cache_run_stop=killed
    fi
    sleep 0.2
  done
  cache_run_rc=0
  wait "$cache_train_pid" || cache_run_rc=$?
  cache_train_pid=""
}

cache_cleanup() {
  [ -z "$cache_train_pid" ] || kill -KILL "$cache_train_pid" 2>/dev/null || true
  [ -z "$cache_work" ] || rm -rf "$cache_work"
  [ -z "$cache_partial" ] || rm -rf "$cache_partial"
  cache_train_pid="" cache_work="" cache_partial=""
}

# Makes the class cache of an assembled bundle by running it once with ARGS as the
# application's arguments, and adds the option that uses it to the bundle's configuration.
# A run that outlasts SECONDS is stopped; what the JVM wrote then still makes a cache (it holds
# the classes loaded until then), unless the run had to be killed.
cache_train() { # BUNDLE NAME SECONDS RUNTIME [ARGS...]
  local saved_traps here="$PWD"
  saved_traps="$(trap -p EXIT INT TERM)"
  cache_work="$(mktemp -d "${TMPDIR:-/tmp}/make-bundle-train.XXXXXX")"
  trap cache_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  mkdir "$cache_work/cwd"
  cd "$cache_work/cwd" || exit 1
  cache_partial="$1"
  cache_train_steps "$@"
  cache_remove_leftovers "$1" "$1/Contents/app/$2.aot" "$1/Contents/app/$2.jsa"
  cache_partial=""
  cd "$here" || exit 1
  cache_cleanup
  trap - EXIT INT TERM
  eval "$saved_traps"
}

# Runs the bundle's launcher bounded by SECONDS, from the work directory, with none of the
# JVM's option variables of the packaging machine's environment.
cache_run_launcher() { # SECONDS LAUNCHER [ARGS...]
  local limit="$1"
  shift
  cache_run_bounded "$limit" env -u JAVA_TOOL_OPTIONS -u _JAVA_OPTIONS -u JDK_JAVA_OPTIONS "$@"
}

# Whatever the application wrote into its own bundle while it trained does not belong there:
# removes what is new since the snapshot, but the cache.
cache_remove_leftovers() { # BUNDLE CACHE...
  local bundle="$1" left
  shift
  left="$(find "$bundle" -print | LC_ALL=C sort | LC_ALL=C comm -13 "$cache_work/before" - |
    grep -vxF "$(printf '%s\n' "$@")" || true)"
  [ -n "$left" ] || return 0
  cache_warn "removed $(echo "$left" | wc -l | tr -d ' ') path(s) the training run left in the bundle, first $(echo "$left" | head -n1)"
  echo "$left" | LC_ALL=C sort -r | while IFS= read -r f; do rm -rf "$f"; done
}

cache_train_steps() { # BUNDLE NAME SECONDS RUNTIME [ARGS...]
  local bundle="$1" name="$2" limit="$3" major
  major="$(cache_runtime_major "$4")" || exit 1
  shift 4
  local app="$bundle/Contents/app" exe="$bundle/Contents/MacOS/$name" work="$cache_work"
  local cfg="$bundle/Contents/app/$name.cfg" ext cache
  cp "$cfg" "$work/original.cfg"
  find "$bundle" -print | LC_ALL=C sort >"$work/before"

  if [ "$major" -ge 24 ]; then
    ext=aot
    cache_cfg_add_java_option "$cfg" "-XX:AOTMode=record"
    cache_cfg_add_java_option "$cfg" "-XX:AOTConfiguration=$work/$name.aotconf"
  else
    ext=jsa
    cache_cfg_add_java_option "$cfg" "-XX:ArchiveClassesAtExit=$work/$name.jsa"
  fi
  cache="$work/$name.$ext"

  echo "== Training run of $name.app (at most $limit s)" >&2
  cache_run_launcher "$limit" "$exe" "$@"
  cp "$work/original.cfg" "$cfg"
  if [ "$cache_run_stop" = killed ]; then
    cache_warn "training run did not stop within $((limit + cache_stop_grace)) s and was killed; the bundle has no class cache"
    return 0
  elif [ "$cache_run_stop" = stopped ]; then
    cache_warn "training run did not end within $limit s and was stopped; the class cache holds the classes loaded until then"
  elif [ "$cache_run_rc" != 0 ]; then
    rm -rf "$bundle"
    cache_die "training run of $name.app failed with exit code $cache_run_rc"
  fi
  local stopped="$cache_run_stop"

  if [ "$ext" = aot ]; then
    if [ ! -s "$work/$name.aotconf" ]; then
      [ -n "$stopped" ] || { rm -rf "$bundle"; cache_die "training run wrote no class list"; }
      cache_warn "the stopped training run wrote no class list; the bundle has no class cache"
      return 0
    fi
    # The JVM makes the cache from the recorded list and exits without running the application.
    cache_cfg_add_java_option "$cfg" "-XX:AOTMode=create"
    cache_cfg_add_java_option "$cfg" "-XX:AOTConfiguration=$work/$name.aotconf"
    cache_cfg_add_java_option "$cfg" "-XX:AOTCache=$cache"
    cache_run_launcher "$limit" "$exe"
    cp "$work/original.cfg" "$cfg"
    if [ "$cache_run_rc" != 0 ] || [ -n "$cache_run_stop" ] || [ ! -s "$cache" ]; then
      rm -rf "$bundle"
      cache_die "the JVM could not make the class cache from the training run (exit code $cache_run_rc)"
    fi
  elif [ ! -s "$cache" ]; then
    [ -n "$stopped" ] || { rm -rf "$bundle"; cache_die "training run wrote no class archive"; }
    cache_warn "the stopped training run wrote no class archive; the bundle has no class cache"
    return 0
  fi

  if [ "$ext" = aot ]; then
    cache_cfg_add_java_option "$cfg" '-XX:AOTCache=$APPDIR/'"$name.aot"
  else
    cache_cfg_add_java_option "$cfg" '-XX:SharedArchiveFile=$APPDIR/'"$name.jsa"
  fi
  rm -rf "$app/$name.$ext"
  mv "$cache" "$app/$name.$ext"
  # Newer than every file of the application, the configuration included.
  touch "$app/$name.$ext"
  echo "== Class cache: Contents/app/$name.$ext" >&2
}
