#!/bin/bash
# The example scripts with the real DOSBox, headless: each locks a C: folder, starts Windows
# (a stand-in WIN.COM in C:\WINDOWS that adds a byte to RAN.TXT in the current folder) from
# C:\WINDOWS of the locked folder, once, although the user's own DOSBox configuration mounts
# another folder as C: in its [autoexec], and DOSBox ends by itself when Windows ends.
# Skipped (exit 77) without DOSBox.
# Usage: examples_dosbox_test.sh SOURCE_DIR PMWARDEN WIN.COM
set -u
top=$1
export PMWARDEN=$2
win=$3
command -v dosbox >/dev/null || { echo "skipped: dosbox is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The user's own configuration, as DOSBox 0.74 finds it, with an [autoexec] of its own.
mkdir -p "$work/home/.dosbox" "$work/other"
cat >"$work/home/.dosbox/dosbox-0.74.conf" <<EOS
[autoexec]
mount c "$work/other"
c:
EOS
export HOME="$work/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy PMWARDEN_KEYS=none \
  PMWARDEN_WINDOW_MS=0

for script in launch-emulator kiosk-login; do
  c="$work/$script/c"
  mkdir -p "$c/WINDOWS"
  printf '[Groups]\r\n' >"$c/WINDOWS/PROGMAN.INI"
  cp "$win" "$c/WINDOWS/WIN.COM"
  if [ "$script" = launch-emulator ]; then
    timeout 60 "$top/examples/launch-emulator.sh" "$c" >"$work/$script.log" 2>&1
  else
    KIOSK_DRIVE="$c" timeout 60 "$top/examples/kiosk-login.sh" >"$work/$script.log" 2>&1
  fi
  status=$?
  [ "$status" -ne 124 ] || fail "$script: DOSBox did not end by itself when Windows ended"
  grep -q NoSaveSettings=1 "$c/WINDOWS/PROGMAN.INI" || fail "$script: the folder was not locked"
  [ "$(cat "$c/WINDOWS/RAN.TXT" 2>/dev/null)" = x ] ||
    fail "$script: Windows did not run once from C:\\WINDOWS of the locked folder" \
      "($(ls -R "$work/$script" "$work/other" | tr '\n' ' '))"
done
echo "example scripts under DOSBox: $failures failures"
[ "$failures" -eq 0 ] || { tail -20 "$work"/*.log; exit 1; }
