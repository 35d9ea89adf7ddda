#!/usr/bin/env bash
# Makes a runtime image for a bundle with jlink (--help for the command line); the work is done
# by the packaging tool's runtime code, which `make-bundle --jdk` uses too.
exec python3 "$(dirname "${BASH_SOURCE[0]}")/make-runtime.py" "$@"
