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
set -u
drive=${KIOSK_DRIVE:-/srv/win31/c}
PMWARDEN_WINDOW_MS=${PMWARDEN_WINDOW_MS:-4000} PMWARDEN_DRIVE="$drive" "${PMWARDEN:-pmwarden}"
status=$?
if [ "$status" -ne 0 ]; then
  echo "kiosk-login.sh: pmwarden failed (exit code $status); the kiosk does not start" >&2
  exit "$status"
fi
if [ -z "${EMULATOR:-}" ]; then
  exec dosbox -fullscreen -noautoexec -c "mount c \"$drive\"" -c "c:" -c "cd \\windows" -c "win" \
    -c "exit"
fi
exec "$EMULATOR" "$drive"
