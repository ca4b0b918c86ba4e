#!/bin/bash
# Prints how long the sampling window lasts and how much processor time it takes, for a 1 s
# window and for the default one. Figures only: nothing here passes or fails on time.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$top/build/pmwarden}
drive=$(mktemp -d)
trap 'rm -rf "$drive"' EXIT
mkdir -p "$drive/WINDOWS"
# A locked file, which no run of the window changes.
printf '[A]\r\n' >"$drive/WINDOWS/PROGMAN.INI"
PMWARDEN_DRIVE="$drive" PMWARDEN_KEYS=none PMWARDEN_WINDOW_MS=0 "$program" >/dev/null
TIMEFORMAT='%R s wall, %U s user, %S s system'
: >"$drive/keys"
run() {
  printf '%-34s ' "$1"
  shift
  { time env "$@" PMWARDEN_DRIVE="$drive" "$program" >/dev/null 2>&1; } 2>&1
}
run "1 s window, no keyboard" PMWARDEN_KEYS=none PMWARDEN_WINDOW_MS=1000
run "1 s window, key file" PMWARDEN_KEYS="$drive/keys" PMWARDEN_WINDOW_MS=1000
run "1 s window, every keyboard here" -u PMWARDEN_KEYS PMWARDEN_WINDOW_MS=1000
run "default window, no keyboard" -u PMWARDEN_WINDOW_MS PMWARDEN_KEYS=none
