#!/bin/bash
# PMWARDEN.COM under DOSBox-X, which offers the processors DOSBox does not: on an 8086 and on
# a 286 it refuses in one line with exit code 255 and the batch goes on. (The refusal comes
# before the program's first file request.) DOSBox-X comes from the npm package `emulators`,
# installed pinned into CACHE (default: ~/.cache/pmwarden-emulators); skipped (exit 77)
# without node and npm, or where it cannot be installed.
# Usage: dosbox_x_test.sh PMWARDEN.COM [CACHE]
set -u
com=$1
cache=${2:-$HOME/.cache/pmwarden-emulators}
here=$(cd "$(dirname "$0")" && pwd)
for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
emulators="$cache/node_modules/emulators"
if [ ! -f "$emulators/dist/wdosbox-x.wasm" ]; then
  mkdir -p "$cache"
  npm install --prefix "$cache" --no-save --no-audit --no-fund emulators@8.3.9 >"$cache/npm.log" 2>&1 ||
    { echo "skipped: npm could not install emulators: $(tail -3 "$cache/npm.log")"; exit 77; }
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for cpu in 8086 286; do
  mkdir -p "$work/$cpu"
  cp "$com" "$work/$cpu/PMWARDEN.COM"
  printf '%s\r\n' '@ECHO OFF' 'PMWARDEN > C:\P.TXT' 'IF ERRORLEVEL 255 GOTO F' 'ECHO 0 > C:\RC.TXT' \
    'GOTO D' ':F' 'ECHO 255 > C:\RC.TXT' ':D' 'ECHO done > C:\DONE.TXT' >"$work/$cpu/RUN.BAT"
  # The WebAssembly build now and then stops on an internal error before the batch runs: a
  # run that did not finish is tried again.
  finished=no
  for _ in 1 2 3; do
    node "$here/dosbox_x.js" "$emulators" "$cpu" "$work/$cpu" P.TXT RC.TXT DONE.TXT \
      2>"$work/$cpu.log" && { finished=yes; break; }
  done
  [ "$finished" = yes ] || { fail "$cpu: DOSBox-X did not finish: $(tail -c 300 "$work/$cpu.log")"; continue; }
  # (Files come back padded with NULs.)
  [ "$(tr -d '\0\r' <"$work/$cpu/P.TXT")" = "PMWARDEN needs an 80386 or later" ] ||
    fail "$cpu: the output is \"$(tr -d '\0' <"$work/$cpu/P.TXT")\""
  [ "$(tr -dc 0-9 <"$work/$cpu/RC.TXT")" = 255 ] || fail "$cpu: the exit code is not 255"
  [ -f "$work/$cpu/DONE.TXT" ] || fail "$cpu: the batch did not go on"
  [ "$failures" -eq 0 ] && echo "ok: on a $cpu PMWARDEN.COM refuses and the batch goes on"
done
[ "$failures" -eq 0 ]
