#!/usr/bin/env bash
# The packaging tool under its old name: make-bundle.py beside this file does the work.
here="${BASH_SOURCE[0]%/*}"
[ "$here" != "${BASH_SOURCE[0]}" ] || here=.
command -v python3 >/dev/null ||
  { echo "make-bundle.sh: needs python3 (3.9 or later), which is not on PATH" >&2; exit 1; }
TARNWICK_PROG=make-bundle.sh exec python3 "$here/make-bundle.py" "$@"
