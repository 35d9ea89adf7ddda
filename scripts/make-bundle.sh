#!/usr/bin/env bash
# The packaging tool under its old name: make-bundle.py beside this file does the work.
here="${BASH_SOURCE[0]%/*}"
[ "$here" != "${BASH_SOURCE[0]}" ] || here=.
TARNWICK_PROG=make-bundle.sh exec python3 "$here/make-bundle.py" "$@"
