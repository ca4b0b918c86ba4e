#!/bin/sh
# For the login of a kiosk account (its ~/.xsession, or a desktop autostart entry): locks the
# Windows 3.x installation, then runs the emulator full screen. For the kiosk to come back when
# the emulator ends, the session runs this script in a loop (while :; do kiosk-login.sh; done in
# the ~/.xsession) or the display manager restarts the session.
#
# Only the first round after a boot offers the window of dots, in which staff hold Ctrl or Alt
# to get the installation unlocked for maintenance; every later round locks at once
# (pmwarden --lock), so that a visitor who ends the emulator (its kill key, Alt+F4, a crash)
# gets no window to unlock in. Staff get the window again at the next round by removing the
# round file: sudo rm ~kiosk/.local/state/pmwarden-kiosk/window (KIOSK_STATE/window), or
# unlock from a staff login with sudo pmwarden --unlock /srv/win31/c. Every change and every
# failure of pmwarden is written to the system log (--syslog); a round that does not start
# the kiosk says "kiosk not started" and why, there and on standard error.
#
# KIOSK_DRIVE is the emulator's C: folder (default /srv/win31/c); EMULATOR (called with the C:
# folder) and PMWARDEN as for launch-emulator.sh; KIOSK_STATE the folder of the round file
# (default ~/.local/state/pmwarden-kiosk, which only the kiosk user and root may change).
# The window is 4 seconds unless PMWARDEN_WINDOW_MS says otherwise, after KIOSK_PAUSE seconds
# (default 3). DOSBox starts with kiosk-dosbox.conf beside this script (KIOSK_DOSBOX_CONF),
# which unbinds its kill key, and ends when Windows ends, so the visitor never reaches a DOS
# prompt. After a failed round the script waits longer each time (2, 4, 8 ... up to 60
# seconds, said on standard error), so that a loop never spins; a round that starts the
# emulator starts afresh.
set -u
drive=${KIOSK_DRIVE:-/srv/win31/c}
failed="${XDG_RUNTIME_DIR:-/tmp}/kiosk-login.$(id -u).failures"
state=${KIOSK_STATE:-${XDG_STATE_HOME:-$HOME/.local/state}/pmwarden-kiosk}
here=$(dirname "$0")

# Says that this round does not start the kiosk, and why: on standard error and in the log.
not_started() {
  echo "kiosk-login.sh: kiosk not started: $1" >&2
  logger -t kiosk-login.sh -p auth.warning "kiosk not started: $1" 2>/dev/null
}

failures=$(cat "$failed" 2>/dev/null || echo 0)
case $failures in '' | *[!0-9]*) failures=0 ;; esac
if [ "$failures" -gt 0 ]; then
  pause=$((1 << (failures < 6 ? failures : 6)))
  [ "$pause" -gt 60 ] && pause=60
  rounds="the last $failures rounds failed"
  [ "$failures" -eq 1 ] && rounds="the last round failed"
  echo "kiosk-login.sh: $rounds; waiting $pause s before the next" >&2
  sleep "$pause"
fi

# The first round of this boot is the one whose boot id the round file does not hold yet. The
# file is written before the window, so that no end of this round gives a second one; where it
# cannot be written, the round locks without a window.
boot=$(cat /proc/sys/kernel/random/boot_id 2>/dev/null || echo unknown)
request=--lock
if [ "$(cat "$state/window" 2>/dev/null)" != "$boot" ] &&
  mkdir -p "$state" 2>/dev/null && echo "$boot" >"$state/window" 2>/dev/null; then
  request=""
  # A key still held from before the session (the boot's own keys) is let go first.
  [ "$failures" -gt 0 ] || sleep "${KIOSK_PAUSE:-3}"
fi
errors=$(mktemp)
if [ -n "$request" ]; then
  # Its one word on standard output is for scripts, not for the screen.
  PMWARDEN_DRIVE="$drive" "${PMWARDEN:-pmwarden}" -q --syslog --lock 2>"$errors" >/dev/null
else
  PMWARDEN_WINDOW_MS=${PMWARDEN_WINDOW_MS:-4000} PMWARDEN_DRIVE="$drive" \
    "${PMWARDEN:-pmwarden}" -q --syslog 2>"$errors"
fi
status=$?
cat "$errors" >&2
if [ "$status" -ne 0 ]; then
  echo $((failures + 1)) >"$failed"
  why=$(tail -n 1 "$errors" | sed 's/^pmwarden: //')
  rm -f "$errors"
  not_started "pmwarden failed (exit code $status)${why:+: $why}"
  exit "$status"
fi
rm -f "$errors"
rm -f "$failed"
if [ -z "${EMULATOR:-}" ]; then
  exec dosbox -conf "${KIOSK_DOSBOX_CONF:-$here/kiosk-dosbox.conf}" -noautoexec \
    -c "mount c \"$drive\"" -c "c:" -c "cd \\windows" -c "win" -c "exit"
fi
exec "$EMULATOR" "$drive"
