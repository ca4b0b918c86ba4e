#!/bin/sh
# The shipped example scripts: each locks the drive, or unlocks it with Ctrl held, and then
# starts the emulator (a stand-in that notes its arguments); a failed lock starts nothing.
# Usage: examples_test.sh SOURCE_DIR PMWARDEN
set -u
top=$1
export PMWARDEN=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cat >"$work/emulator" <<EOS
#!/bin/sh
echo "\$@" > "$work/started"
EOS
chmod +x "$work/emulator"
export EMULATOR="$work/emulator" PMWARDEN_WINDOW_MS=0 KIOSK_PAUSE=0 XDG_RUNTIME_DIR="$work" \
  KIOSK_STATE="$work/state"
printf '\004' >"$work/ctrl"
# The block a lock adds, as pmwarden writes it into an empty file (its last LF dropped).
mkdir -p "$work/empty/WINDOWS"
: >"$work/empty/WINDOWS/PROGMAN.INI"
PMWARDEN_DRIVE="$work/empty" PMWARDEN_KEYS=none "$PMWARDEN" >/dev/null
block=$(cat "$work/empty/WINDOWS/PROGMAN.INI")

for script in launch-emulator kiosk-login; do
  for keys in none "$work/ctrl"; do
    rm -rf "$work/c" "$work/started"
    mkdir -p "$work/c/WINDOWS"
    printf '[Groups]\r\n' >"$work/c/WINDOWS/PROGMAN.INI"
    [ "$keys" = none ] || printf '[Groups]\r\n%s\n' "$block" >"$work/c/WINDOWS/PROGMAN.INI"
    if [ "$script" = launch-emulator ]; then
      PMWARDEN_KEYS=$keys "$top/examples/launch-emulator.sh" "$work/c" -fullscreen >/dev/null
    else
      rm -rf "$work/state"  # the first round of a boot: the one with the window
      KIOSK_DRIVE="$work/c" PMWARDEN_KEYS=$keys "$top/examples/kiosk-login.sh" >/dev/null
    fi
    if [ "$keys" = none ]; then expected="[Groups]\r\n$block\n"; else expected='[Groups]\r\n'; fi
    [ "$(cat "$work/c/WINDOWS/PROGMAN.INI")" = "$(printf "$expected")" ] ||
      fail "$script with keys $keys left $(od -c "$work/c/WINDOWS/PROGMAN.INI" | head -3)"
    [ -f "$work/started" ] || fail "$script with keys $keys did not start the emulator"
  done
  rm -rf "$work/c" "$work/started"
  mkdir -p "$work/c"
  if [ "$script" = launch-emulator ]; then
    PMWARDEN_KEYS=none "$top/examples/launch-emulator.sh" "$work/c" >/dev/null 2>&1
  else
    KIOSK_DRIVE="$work/c" PMWARDEN_KEYS=none "$top/examples/kiosk-login.sh" >/dev/null 2>&1
  fi
  [ $? -eq 255 ] || fail "$script: a failed lock did not end with pmwarden's exit code"
  [ ! -f "$work/started" ] || fail "$script started the emulator after a failed lock"
done
# From a desktop icon, without a terminal: a failure shows in a window.
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "$@" >"%s/window"\n' "$work" >"$work/bin/notify-send"
chmod +x "$work/bin/notify-send"
rm -rf "$work/c" && mkdir -p "$work/c"
DISPLAY=:99 PATH="$work/bin:$PATH" PMWARDEN_KEYS=none \
  "$top/examples/launch-emulator.sh" "$work/c" >/dev/null 2>"$work/launch.err"
grep -q "pmwarden failed (exit code 255)" "$work/window" 2>/dev/null ||
  fail "a failed launch without a terminal showed no window: $(cat "$work/window" 2>&1)"
grep -q "Exec=.*launch-emulator.sh" "$top/examples/launch-emulator.desktop" ||
  fail "the desktop file does not start launch-emulator.sh"

# The root hook's unit, run by its own command line where no systemd runs it here.
mkdir -p "$work/c/WINDOWS"
printf '[Groups]\r\n' >"$work/c/WINDOWS/PROGMAN.INI"
command=$(sed -n 's/^ExecStart=//p' "$top/examples/pmwarden-kiosk.service")
[ "${command%% *}" = /usr/local/bin/pmwarden ] || fail "the unit runs $command"
# shellcheck disable=SC2086
"$PMWARDEN" $(echo "${command#* }" | sed "s#/srv/win31/c#$work/c#") 2>/dev/null ||
  fail "the unit's command failed"
[ "$(cat "$work/c/WINDOWS/PROGMAN.INI")" = "$(printf "[Groups]\r\n$block\n")" ] ||
  fail "the unit's command did not lock"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify "$top/examples/pmwarden-kiosk.service" 2>&1 | grep -v 'not found\|No such' |
    grep . && fail "systemd-analyze finds fault with the unit"
fi

# The kiosk loop with a wrong drive backs off instead of spinning: 2 s, then 4 s...
rm -f "$work"/kiosk-login.*.failures
# Three rounds: the second waits 2 s before it starts, the third 4 s.
start=$(date +%s)
for _ in 1 2 3; do
  KIOSK_DRIVE="$work/nowhere" PMWARDEN_KEYS=none "$top/examples/kiosk-login.sh" >/dev/null \
    2>>"$work/loop.err"
done
took=$(($(date +%s) - start))
[ "$took" -ge 6 ] || fail "three rounds of the kiosk loop with a wrong drive took $took s, not 6"
grep -q "kiosk not started: pmwarden failed (exit code 255): PMWARDEN_DRIVE is" "$work/loop.err" ||
  fail "a round that did not start the kiosk did not say why: $(cat "$work/loop.err")"
# After the first round of a boot, a round locks at once: Ctrl held unlocks nothing.
mkdir -p "$work/c/WINDOWS"
printf '[Groups]\r\n' >"$work/c/WINDOWS/PROGMAN.INI"
rm -rf "$work/state" "$work/started"
KIOSK_DRIVE="$work/c" PMWARDEN_KEYS=none "$top/examples/kiosk-login.sh" >/dev/null 2>&1
KIOSK_DRIVE="$work/c" PMWARDEN_KEYS="$work/ctrl" "$top/examples/kiosk-login.sh" >/dev/null 2>&1 ||
  fail "the second round failed"
[ "$(cat "$work/c/WINDOWS/PROGMAN.INI")" = "$(printf "[Groups]\r\n$block\n")" ] ||
  fail "Ctrl held in the second round of a boot unlocked the kiosk"
[ -f "$work/started" ] || fail "the second round did not start the emulator"
grep -q "the last round failed; waiting 2 s" "$work/loop.err" &&
  grep -q "the last 2 rounds failed; waiting 4 s" "$work/loop.err" ||
  fail "the kiosk loop did not say it backs off: $(cat "$work/loop.err")"
# A script author's uses of --status: its answer captured, its exit code tested.
mkdir -p "$work/c/WINDOWS"
printf '[Groups]\r\n%s\n' "$block" >"$work/c/WINDOWS/PROGMAN.INI"
state=$("$PMWARDEN" --status "$work/c" 2>/dev/null)
[ "$state" = locked ] || fail "\$(pmwarden --status) on a locked file gave \"$state\""
if "$PMWARDEN" --status "$work/c" >/dev/null 2>&1; then :; else fail "if pmwarden --status: not locked"; fi
printf '[Groups]\r\n' >"$work/c/WINDOWS/PROGMAN.INI"
state=$("$PMWARDEN" --status "$work/c" 2>/dev/null)
[ "$state" = unlocked ] || fail "\$(pmwarden --status) on an unlocked file gave \"$state\""
rm -rf "$work/c/WINDOWS/PROGMAN.INI" && mkdir "$work/c/WINDOWS/PROGMAN.INI"  # fails after the scan
state=$("$PMWARDEN" --status "$work/c" 2>/dev/null </dev/null)
code=$?
[ -z "$state" ] && [ "$code" -eq 255 ] || fail "a failed --status gave \"$state\", exit code $code"
if "$PMWARDEN" --status "$work/c" >/dev/null 2>&1; then fail "if pmwarden --status: a failure passed"; fi
state=$("$PMWARDEN" --status "$work/nowhere" 2>/dev/null)  # refused before the scan
code=$?
[ -z "$state" ] && [ "$code" -eq 255 ] || fail "--status on a wrong drive gave \"$state\", exit code $code"
echo "example scripts: $failures failures"
[ "$failures" -eq 0 ]
