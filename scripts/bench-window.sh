#!/bin/bash
# Prints how long the sampling window lasts and how much processor time it takes, for a 1 s
# window with each keyboard source and for the default one. The X display is an Xvfb of its
# own and the terminal a pseudo-terminal made by script(1), which answers no query: the dots
# do not wait for an answer, and a window of a second or more leaves no wait for it after
# them. Figures only: nothing here passes or fails on time.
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
run() {  # LABEL [ENVIRONMENT...] [COMMAND...]: the program, or COMMAND running it
  printf '%-34s ' "$1"
  shift
  local settings=()
  while [ $# -gt 0 ] && { [ "$1" = -u ] || [[ $1 == *=* ]]; }; do
    [ "$1" = -u ] && { settings+=("$1"); shift; }
    settings+=("$1")
    shift
  done
  [ $# -eq 0 ] && set -- "$program"
  { time env "${settings[@]}" PMWARDEN_DRIVE="$drive" "$@" >/dev/null 2>&1; } 2>&1
}
run "1 s window, no keyboard" PMWARDEN_KEYS=none PMWARDEN_WINDOW_MS=1000
run "1 s window, key file" PMWARDEN_KEYS="$drive/keys" PMWARDEN_WINDOW_MS=1000
run "1 s window, every keyboard here" -u PMWARDEN_KEYS PMWARDEN_WINDOW_MS=1000
if command -v Xvfb >/dev/null; then
  Xvfb -displayfd 3 -nolisten tcp 3>"$drive/display" 2>/dev/null &
  xvfb=$!
  trap 'kill $xvfb; rm -rf "$drive"' EXIT
  for _ in $(seq 50); do [ -s "$drive/display" ] && break; sleep 0.1; done
  run "1 s window, an X display" -u PMWARDEN_KEYS DISPLAY=":$(cat "$drive/display")" \
    PMWARDEN_WINDOW_MS=1000
fi
# The terminal's input stays open and silent for the whole run (script's own time counts too).
mkfifo "$drive/input"
sleep 10 >"$drive/input" &
silent=$!
run "1 s window, a terminal" -u PMWARDEN_KEYS -u DISPLAY PMWARDEN_WINDOW_MS=1000 \
  script -q -e -c "$program" /dev/null <"$drive/input"
kill "$silent"
run "default window, no keyboard" -u PMWARDEN_WINDOW_MS PMWARDEN_KEYS=none
