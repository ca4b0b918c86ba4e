#!/bin/sh
# Keys held or typed in real terminal emulators under Xvfb, as a person would use them:
# kitty, which speaks the keyboard-enhancement protocol, and xterm, which does not. pmwarden
# runs inside with no DISPLAY of its own, so only the terminal can tell it about the keys;
# then with the display, as on an X11 desktop (the keys are not the terminal's to read) and
# as under Wayland (they are).
# Needs Xvfb, xdotool, kitty and xterm; skipped (exit 77) without them.
# Usage: terminal_keys.sh PMWARDEN
set -u
program=$1
for tool in Xvfb xdotool kitty xterm; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d)
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
. "$(dirname "$0")/xvfb.sh"
start_xvfb "$work"
mkdir -p "$work/drive/WINDOWS"
settings="$work/drive/WINDOWS/PROGMAN.INI"
printf '[A]\r\n' >"$settings"
PMWARDEN_DRIVE="$work/drive" PMWARDEN_KEYS=none PMWARDEN_WINDOW_MS=0 "$program" >/dev/null
locked=$(cat "$settings")

# What runs inside the terminal: pmwarden, then a look at what it left behind: the keys still
# pending and the keyboard flags (which only a terminal that speaks the protocol reports).
cat >"$work/inner.sh" <<EOS
#!/bin/sh
touch "$work/started"
case \$DESKTOP in
  none) unset DISPLAY ;;
  wayland) export WAYLAND_DISPLAY=wayland-test ;;
esac
env -u PMWARDEN_KEYS PMWARDEN_DRIVE="$work/drive" PMWARDEN_WINDOW_MS=2000 "$program" -v 2>"$work/err"
echo \$? >"$work/code"
stty raw -echo min 0 time 5
printf '\033[?u'
sleep 0.3
dd bs=64 count=1 2>/dev/null | od -An -c | tr -d ' \n' >"$work/flags"
EOS
failures=0

waitFor() {  # FILE: true once it exists, false after 20 s
  for _ in $(seq 200); do
    [ -e "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# check TERMINAL ACTION EXPECTED LINE [DESKTOP LEFT]: one run in a new TERMINAL window on a
# locked file, with ACTION done 0.8 s into the dots (which take 2 s). DESKTOP is none (no
# DISPLAY for pmwarden, the default), x11 or wayland; LEFT is what kitty shows after the run
# (default: flags 0).
check() {
  terminal=$1 action=$2 expected=$3 line=$4
  export DESKTOP="${5:-none}"
  left=${6:-'033[?0u'}
  printf '%s' "$locked" >"$settings"
  rm -f "$work/started" "$work/code" "$work/flags" "$work/err"
  case $terminal in
    kitty) kitty sh "$work/inner.sh" >/dev/null 2>&1 & ;;
    xterm) xterm -xrm 'XTerm*metaSendsEscape: true' -e sh "$work/inner.sh" >/dev/null 2>&1 & ;;
  esac
  window_process=$!
  if ! waitFor "$work/started"; then
    echo "FAIL: $terminal did not start"
    failures=$((failures + 1))
    kill "$window_process" 2>/dev/null
    return
  fi
  window=$(xdotool search --class "$terminal" | tail -1)
  xdotool windowfocus "$window" 2>/dev/null
  sleep 0.8
  case $action in
    nothing) ;;
    hold-*) xdotool keydown "${action#hold-}" sleep 0.3 keyup "${action#hold-}" ;;
    type-*) xdotool key "${action#type-}" ;;
  esac
  waitFor "$work/code"
  wait "$window_process"
  status=$(cat "$work/code" 2>/dev/null)
  if [ "$(cat "$settings")" = "$(printf '[A]\r\n')" ]; then outcome=unlocked; else outcome=locked; fi
  said=$(head -n 1 "$work/err" 2>/dev/null)
  if [ "$status" != 0 ] || [ "$outcome" != "$expected" ] || [ "$said" != "pmwarden: $line" ]; then
    echo "FAIL: $action in $terminal ($DESKTOP) left the file $outcome (exit code $status," \
      "said \"$said\"), expected $expected"
    failures=$((failures + 1))
  else
    echo "ok: $action in $terminal ($DESKTOP) leaves the file $outcome"
  fi
  flags=$(cat "$work/flags" 2>/dev/null)
  if [ "$terminal" = kitty ] && [ "$flags" != "$left" ]; then
    echo "FAIL: after the run ($DESKTOP) kitty shows \"$flags\", expected $left"
    failures=$((failures + 1))
  fi
}

# A first start of each terminal fills its caches, so that later ones answer in time.
timeout 20 kitty true >/dev/null 2>&1
timeout 20 xterm -e true >/dev/null 2>&1

# One check for each way the keys reach pmwarden; the parser's tables and the pseudo-terminal
# tests cover every key and answer.
events="hold Ctrl or Alt now to unlock"
chords="hold Ctrl and press a letter now to unlock"
# kitty speaks the protocol: a held Ctrl alone is seen. (The line before the dots, which do not
# wait for the terminal's answer, names the chord, which counts in every terminal.)
check kitty hold-Control_L unlocked "$chords"
# On an X11 desktop the display sees the keys and the terminal's stay pending; under Wayland
# the terminal reads them.
check kitty type-x locked "$events" x11 'x033[?0u'
check kitty hold-Control_L unlocked "$chords" wayland
# xterm does not: a chord is seen.
check xterm type-ctrl+a unlocked "$chords"
[ "$failures" -eq 0 ]
