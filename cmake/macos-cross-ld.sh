#!/bin/sh
# ld64.lld as the macos-cross build's linker: LD64 ARGS..., where CMake's compiler-driver forms of
# linker options (-Wl,-dead_strip; -Xlinker -exported_symbols_list -Xlinker FILE) are taken
# apart for ld64.
ld="$1"
shift
for arg; do
  shift
  case "$arg" in
    -Wl,*)
      rest="${arg#-Wl,}"
      while :; do
        set -- "$@" "${rest%%,*}"
        case "$rest" in *,*) rest="${rest#*,}" ;; *) break ;; esac
      done
      ;;
    -Xlinker) ;;
    *) set -- "$@" "$arg" ;;
  esac
done
exec "$ld" "$@"
