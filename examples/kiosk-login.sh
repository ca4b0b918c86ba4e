#!/bin/sh
# For the login of a kiosk account (its ~/.xsession, or a desktop autostart entry): locks the
# Windows 3.x installation, then runs the emulator full screen. Staff who hold Ctrl or Alt
# during the dots get it unlocked for maintenance.
# KIOSK_DRIVE is the emulator's C: folder (default /srv/win31/c); EMULATOR (called with the C:
# folder) and PMWARDEN as for launch-emulator.sh. The window is 4 seconds unless
# PMWARDEN_WINDOW_MS says otherwise. DOSBox ends when Windows ends (Alt+F4 still closes it
# under the restrictions), so the visitor never reaches a DOS prompt; for the kiosk to come
# back, the session runs this script in a loop (while :; do kiosk-login.sh; done in the
# ~/.xsession) or the display manager restarts the session when it ends.
#
# Each round first waits KIOSK_PAUSE seconds (default 3): a visitor who closed Windows with
# Alt+F4 may still hold Alt, and a key held into the next window would unlock it. After a
# failed round it waits longer each time (2, 4, 8 ... up to 60 seconds, said on standard
# error), so that a loop never spins; a round that starts the emulator starts afresh.
set -u
drive=${KIOSK_DRIVE:-/srv/win31/c}
state="${XDG_RUNTIME_DIR:-/tmp}/kiosk-login.$(id -u).failures"
failures=$(cat "$state" 2>/dev/null || echo 0)
case $failures in '' | *[!0-9]*) failures=0 ;; esac
pause=${KIOSK_PAUSE:-3}
if [ "$failures" -gt 0 ]; then
  pause=$((1 << (failures < 6 ? failures : 6)))
  [ "$pause" -gt 60 ] && pause=60
  echo "kiosk-login.sh: the last $failures rounds failed; waiting $pause s before the next" >&2
fi
sleep "$pause"
PMWARDEN_WINDOW_MS=${PMWARDEN_WINDOW_MS:-4000} PMWARDEN_DRIVE="$drive" "${PMWARDEN:-pmwarden}"
status=$?
if [ "$status" -ne 0 ]; then
  echo $((failures + 1)) >"$state"
  echo "kiosk-login.sh: pmwarden failed (exit code $status); the kiosk does not start" >&2
  exit "$status"
fi
rm -f "$state"
if [ -z "${EMULATOR:-}" ]; then
  exec dosbox -fullscreen -noautoexec -c "mount c \"$drive\"" -c "c:" -c "cd \\windows" -c "win" \
    -c "exit"
fi
exec "$EMULATOR" "$drive"
