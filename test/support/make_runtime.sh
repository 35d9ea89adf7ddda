#!/usr/bin/env bash
# Makes the runtime image that the tests starting a real JVM share: java.base of the given jlink,
# with its default class-data archive and lib/libjli.so also reachable as lib/libjli.dylib:
#   make_runtime.sh OUTPUT-DIR [JLINK]
exec "$(dirname "$0")/../../scripts/make-runtime.sh" "$1" "${2:-jlink}" java.base
