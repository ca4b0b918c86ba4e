#!/bin/sh
# For the login of a kiosk account (its ~/.xsession, or a desktop autostart entry): locks the
# Windows 3.x installation, then runs the emulator full screen. Staff who hold Ctrl or Alt
# during the dots get it unlocked for maintenance.
# KIOSK_DRIVE is the emulator's C: folder (default /srv/win31/c); EMULATOR and PMWARDEN as for
# launch-emulator.sh. The window is 4 seconds unless PMWARDEN_WINDOW_MS says otherwise.
set -u
drive=${KIOSK_DRIVE:-/srv/win31/c}
PMWARDEN_WINDOW_MS=${PMWARDEN_WINDOW_MS:-4000} PMWARDEN_DRIVE="$drive" "${PMWARDEN:-pmwarden}"
status=$?
echo
if [ "$status" -ne 0 ]; then
  echo "kiosk-login.sh: pmwarden failed (exit code $status); the kiosk does not start" >&2
  exit "$status"
fi
if [ -z "${EMULATOR:-}" ]; then
  exec dosbox -fullscreen -exit -c "mount c \"$drive\"" -c "c:" -c "win"
fi
exec "$EMULATOR"
