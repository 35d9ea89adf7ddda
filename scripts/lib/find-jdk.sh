# shellcheck shell=bash
# Finds a JDK of version 24 or later, whose runtimes can use a class cache (-XX:AOTCache), for
# the scripts and tests that exercise one: JAVA25_HOME when set, else the newest such JDK in the
# system's JVM folder. Prints its home, or nothing when there is none.
find_jdk25() {
  local home line major best="" best_major=0
  if [ -n "${JAVA25_HOME:-}" ]; then
    [ -x "$JAVA25_HOME/bin/java" ] && echo "$JAVA25_HOME"
    return 0
  fi
  for home in /usr/lib/jvm/*/ /Library/Java/JavaVirtualMachines/*/Contents/Home/; do
    [ -x "$home/bin/jlink" ] && [ -f "$home/release" ] || continue
    line="$(grep -m1 '^JAVA_VERSION=' "$home/release" || true)"
    major="${line#JAVA_VERSION=\"}"
    major="${major%%[!0-9]*}"
    if [ -n "$major" ] && [ "$major" -ge 24 ] && [ "$major" -gt "$best_major" ]; then
      best="${home%/}" best_major="$major"
    fi
  done
  [ -z "$best" ] || echo "$best"
}
