#!/usr/bin/env bash
# Makes the runtime image the end-to-end tests share: java.base from the JDK on the machine, with
# its default class-data archive and lib/libjli.so also reachable as lib/libjli.dylib.
exec "$(dirname "$0")/../../scripts/make-runtime.sh" "$1" "${2:-jlink}" java.base
