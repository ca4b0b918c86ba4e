#!/bin/sh
# The kiosk with the real DOSBox on an X server (Xvfb), xdotool pressing the keys. Windows is a
# stand-in C:\WINDOWS\WIN.BAT that notes its start and waits for keys.
# - The session's loop of kiosk-login.sh rounds, DOSBox with its default key map: a visitor
#   ends the emulator with its kill key (Ctrl-F9) and holds Ctrl from then on; the next round
#   offers no window, and the file stays locked.
# - The example configuration (kiosk-dosbox.conf and its key map): keys reach DOS, and Ctrl-F9
#   no longer ends DOSBox.
# Needs Xvfb, xdotool and DOSBox; skipped (exit 77) without them.
# Usage: kiosk_dosbox_test.sh SOURCE_DIR PMWARDEN
set -u
top=$1
program=$2
for tool in Xvfb xdotool dosbox; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
xvfb=
holder=
session=
cleanup() {
  for pid in $holder $session $(pgrep -P "${session:-0}" 2>/dev/null); do kill "$pid" 2>/dev/null; done
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
. "$(dirname "$0")/xvfb.sh"
start_xvfb "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
mkdir -p "$work/c/WINDOWS" "$work/home"
printf '[Groups]\r\n' >"$work/c/WINDOWS/PROGMAN.INI"
printf '@ECHO OFF\r\nECHO x > C:\\STARTED.TXT\r\nPAUSE\r\nECHO x > C:\\KEYS.TXT\r\nPAUSE\r\n' \
  >"$work/c/WINDOWS/WIN.BAT"
printf '[sdl]\nfullscreen=true\n' >"$work/default.conf"  # DOSBox's own key map
# The lock, as pmwarden makes it.
mkdir -p "$work/locked/WINDOWS"
cp "$work/c/WINDOWS/PROGMAN.INI" "$work/locked/WINDOWS/"
"$program" -q --lock "$work/locked" >/dev/null
export HOME="$work/home" SDL_AUDIODRIVER=dummy KIOSK_DRIVE="$work/c" KIOSK_PAUSE=0 \
  KIOSK_STATE="$work/state" XDG_RUNTIME_DIR="$work" PMWARDEN="$program" PMWARDEN_WINDOW_MS=1500
unset PMWARDEN_KEYS EMULATOR
# started: waits until DOSBox has started Windows (20 s at most).
started() {
  for _ in $(seq 200); do
    [ -f "$work/c/STARTED.TXT" ] && return 0
    sleep 0.1
  done
  return 1
}
is_locked() { cmp -s "$work/c/WINDOWS/PROGMAN.INI" "$work/locked/WINDOWS/PROGMAN.INI"; }

# twice_where_turned_away LOG STEP: runs STEP, and once more where it failed and LOG shows the
# X server turning DOSBox away (a loaded machine's, no fault of the kiosk's); fails with what
# STEP printed.
twice_where_turned_away() {
  "$2" >"$work/problems"
  if [ -s "$work/problems" ] && grep -q "Couldn't open X11 display" "$1"; then
    echo "the X server turned DOSBox away (a loaded machine?): $2 once more"
    for pid in $session $(pgrep -P "${session:-0}" 2>/dev/null); do kill "$pid" 2>/dev/null; done
    session=
    "$2" >"$work/problems"
  fi
  [ -s "$work/problems" ] && fail "$(cat "$work/problems")"
}
# The session's loop: two rounds. Prints what failed, one line each; nothing where all held.
session_rounds() {
  rm -rf "$work/state" "$work/c/STARTED.TXT"
  (for _ in 1 2; do KIOSK_DOSBOX_CONF="$work/default.conf" "$top/examples/kiosk-login.sh"; done) \
    >"$work/session.log" 2>&1 &
  session=$!
  started || echo "the first round did not start Windows: $(cat "$work/session.log")"
  is_locked || echo "the first round, nothing held, did not lock"
  rm -f "$work/c/STARTED.TXT"
  # The visitor: Ctrl held from the kill key on, through the next round (one client, so that
  # the server sees Ctrl down before F9 and keeps it down while the client stays).
  xdotool keydown Control_L key F9 sleep 40 keyup Control_L &
  holder=$!
  started || echo "no second round started Windows after the kill key: $(cat "$work/session.log")"
  is_locked || echo "Ctrl held after the kill key left the file $(od -c "$work/c/WINDOWS/PROGMAN.INI" | head -3)"
  kill "$holder" 2>/dev/null
  wait "$holder" 2>/dev/null
  holder=
  xdotool keyup Control_L
  # The second round's DOSBox saw no Ctrl go down: pressed anew, the kill key ends it and the loop.
  xdotool key ctrl+F9
  for _ in $(seq 100); do kill -0 "$session" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$session" 2>/dev/null; then
    echo "the kill key did not end the second round's DOSBox"
    for pid in $(pgrep -P "$session"); do kill "$pid"; done
  fi
  wait "$session" 2>/dev/null
  session=
}
twice_where_turned_away "$work/session.log" session_rounds

# The example configuration: a key reaches DOS; Ctrl-F9 ends nothing. Prints what failed, as
# session_rounds does.
example_round() {
  rm -rf "$work/state" "$work/c/STARTED.TXT" "$work/c/KEYS.TXT"
  "$top/examples/kiosk-login.sh" >"$work/kiosk.log" 2>&1 &
  session=$!
  started || echo "the kiosk did not start Windows: $(cat "$work/kiosk.log")"
  xdotool key space
  # A loaded machine's DOSBox may take its time with the key (15 s at most).
  for _ in $(seq 150); do [ -f "$work/c/KEYS.TXT" ] && break; sleep 0.1; done
  [ -f "$work/c/KEYS.TXT" ] || echo "with the kiosk's key map, a key did not reach DOS"
  xdotool key ctrl+F9
  sleep 1.5
  kill -0 "$session" 2>/dev/null || echo "with the kiosk's key map, Ctrl-F9 still ended DOSBox"
}
twice_where_turned_away "$work/kiosk.log" example_round
echo "kiosk under DOSBox: $failures failures"
[ "$failures" -eq 0 ]
