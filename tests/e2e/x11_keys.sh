#!/bin/sh
# A held Ctrl or Alt on a real X server unlocks; Shift does not; a server that stops
# answering in the middle of the dots is given up. Needs Xvfb and xdotool; skipped (exit 77)
# without them.
# Then the kiosk loop's round after a visitor closed Windows with Alt+F4: Alt still held when
# the round starts, let go a second later, does not carry an unlock over.
# Usage: x11_keys.sh PMWARDEN [KIOSK_LOGIN]
set -u
program=$1
kiosk=${2:-}
for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d)
xvfb=""
holder=""
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
. "$(dirname "$0")/xvfb.sh"
start_xvfb "$work"
mkdir -p "$work/drive/WINDOWS"
# A locked file, as pmwarden locks one.
printf '[A]\r\n' >"$work/drive/WINDOWS/PROGMAN.INI"
PMWARDEN_DRIVE="$work/drive" PMWARDEN_KEYS=none PMWARDEN_WINDOW_MS=0 "$program" >/dev/null
locked=$(cat "$work/drive/WINDOWS/PROGMAN.INI")
failures=0

# check KEY EXPECTED: holds KEY (none for no key) through one run on a locked file.
check() {
  printf '%s' "$locked" >"$work/drive/WINDOWS/PROGMAN.INI"
  if [ "$1" != none ]; then
    # The server lets go of a key when the client that pressed it goes, so the client stays.
    xdotool keydown "$1" sleep 5 keyup "$1" &
    holder=$!
    sleep 0.5
  fi
  env -u PMWARDEN_KEYS PMWARDEN_DRIVE="$work/drive" PMWARDEN_WINDOW_MS=300 "$program" >/dev/null
  status=$?
  [ -n "$holder" ] && kill "$holder" 2>/dev/null && wait "$holder" 2>/dev/null
  holder=""
  xdotool keyup "$1" 2>/dev/null
  if [ "$(cat "$work/drive/WINDOWS/PROGMAN.INI")" = "$(printf '[A]\r\n')" ]; then
    outcome=unlocked
  else
    outcome=locked
  fi
  if [ "$status" -ne 0 ] || [ "$outcome" != "$2" ]; then
    echo "FAIL: holding $1 left the file $outcome (exit code $status), expected $2"
    failures=$((failures + 1))
  else
    echo "ok: holding $1 leaves the file $outcome"
  fi
}

check none locked
check Control_L unlocked
check Control_R unlocked
check Alt_L unlocked
check Shift_L locked

if [ -n "$kiosk" ]; then
  printf '[A]\r\n' >"$work/drive/WINDOWS/PROGMAN.INI"
  printf '#!/bin/sh\n' >"$work/emulator"
  chmod +x "$work/emulator"
  xdotool keydown Alt_L sleep 1 keyup Alt_L &
  holder=$!
  sleep 0.2
  env -u PMWARDEN_KEYS KIOSK_DRIVE="$work/drive" PMWARDEN="$program" EMULATOR="$work/emulator" \
    PMWARDEN_WINDOW_MS=500 XDG_RUNTIME_DIR="$work" KIOSK_STATE="$work/state" "$kiosk" >/dev/null 2>&1
  wait "$holder" 2>/dev/null
  holder=""
  if [ "$(cat "$work/drive/WINDOWS/PROGMAN.INI")" = "$locked" ]; then
    echo "ok: Alt held from Alt+F4 into the kiosk's next round carries no unlock over"
  else
    echo "FAIL: Alt held from Alt+F4 into the kiosk's next round left the file unlocked"
    failures=$((failures + 1))
  fi
fi

# From a desktop icon, without a terminal, a failed launch shows a window (xmessage, where
# neither notify-send nor zenity is there).
if command -v xmessage >/dev/null && command -v xwininfo >/dev/null; then
  mkdir -p "$work/only" "$work/none"
  for tool in sh cat tail mktemp rm fold printf; do
    ln -sf "$(command -v "$tool")" "$work/only/$tool" 2>/dev/null
  done
  ln -sf "$(command -v xmessage)" "$work/only/xmessage"
  PATH="$work/only" PMWARDEN="$program" PMWARDEN_KEYS=none \
    "$(dirname "$0")/../../examples/launch-emulator.sh" "$work/none" </dev/null >/dev/null \
    2>"$work/launch.err" &
  launcher=$!
  # window NAME: the line of xwininfo on the window of that name, once it is there (5 s at most)
  window() {
    local found=""
    for _ in $(seq 50); do
      found=$(xwininfo -root -tree 2>/dev/null | grep -m 1 "\"$1\":")
      [ -n "$found" ] && break
      sleep 0.1
    done
    echo "$found"
  }
  shown=$(window xmessage)
  # A screenshot of that window, kept beside the test's other output. Its text shows as many
  # more dark pixels than an xmessage with no text has (its border and its button).
  shot=$PWD/launch-failure.xwd
  rm -f "$shot"
  # dark ID FILE: a screenshot of the window ID in FILE, and how many of its pixels are black
  dark() {
    xwd -silent -id "$1" -out "$2" &&
      od -An -v -tx4 "$2" | tr -s ' ' '\n' | grep -c -x 00000000
  }
  if [ -n "$shown" ] && command -v xwd >/dev/null; then
    sleep 0.5  # drawn
    text=$(dark "$(echo "$shown" | awk '{ print $1 }')" "$shot")
    echo | xmessage -name blank -file - &
    blank=$!
    empty=$(window blank)
    sleep 0.5
    none=$(dark "$(echo "$empty" | awk '{ print $1 }')" "$work/blank.xwd")
    kill "$blank" 2>/dev/null
    if [ "${text:-0}" -lt $((${none:-0} + 500)) ]; then
      echo "FAIL: the failure window's screenshot ($shot) shows no text: $text dark pixels, $none without text"
      failures=$((failures + 1))
    fi
  fi
  pkill -f "xmessage -center" 2>/dev/null
  wait "$launcher" 2>/dev/null
  if [ -n "$shown" ]; then
    echo "ok: a failed launch without a terminal shows a window:$shown (screenshot: $shot, ${text:-?} dark pixels, ${none:-?} in one without text)"
  else
    echo "FAIL: a failed launch without a terminal showed no window ($(cat "$work/launch.err"))"
    failures=$((failures + 1))
  fi
fi

# A server that stops answering during the dots: the run goes on without it and locks.
printf '%s' "$locked" >"$work/drive/WINDOWS/PROGMAN.INI"
(sleep 0.3 && kill -STOP "$xvfb") &
start=$(date +%s%N)
env -u PMWARDEN_KEYS PMWARDEN_DRIVE="$work/drive" PMWARDEN_WINDOW_MS=1000 timeout 10 "$program" \
  >/dev/null
status=$?
took_ms=$((($(date +%s%N) - start) / 1000000))
kill -CONT "$xvfb"
if [ "$status" -ne 0 ] || [ "$took_ms" -gt 3000 ]; then
  echo "FAIL: with a stopped X server the run took $took_ms ms (exit code $status)"
  failures=$((failures + 1))
else
  echo "ok: a stopped X server is given up ($took_ms ms for a 1000 ms window)"
fi
[ "$failures" -eq 0 ]
