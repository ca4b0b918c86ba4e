#!/bin/sh
# Locks the Windows 3.x installation in an emulator's C: folder, then starts the emulator.
# Hold Alt or Ctrl while the dots run to unlock it instead. When pmwarden fails, the emulator
# is not started, so that a failed lock never passes unnoticed.
# Usage: launch-emulator.sh [C_FOLDER [ARGUMENTS FOR THE EMULATOR...]]
# C_FOLDER is ~/dos/c where none is given.
# EMULATOR names the emulator, which is called with C_FOLDER and then the other arguments
# (default: DOSBox, which mounts C_FOLDER as C: whatever the user's own configuration mounts,
# starts WIN from C:\WINDOWS, and ends when Windows ends); PMWARDEN names the program
# (default: pmwarden on the PATH). Started from a desktop icon (launch-emulator.desktop),
# without a terminal, it shows a failure in a window: notify-send, zenity or xmessage,
# whichever there is.
set -u

# Tells the person: on standard error, and in a window where nobody sees standard error.
tell() {
  echo "launch-emulator.sh: $1" >&2
  [ -t 2 ] || [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && return
  if command -v notify-send >/dev/null; then
    notify-send --urgency=critical "Windows 3.x did not start" "$1"
  elif command -v zenity >/dev/null; then
    zenity --error --title="Windows 3.x did not start" --text="$1"
  elif command -v xmessage >/dev/null; then
    printf 'Windows 3.x did not start.\n\n%s\n' "$1" | fold -s -w 72 | xmessage -center -file -
  fi
}
drive=${1:-$HOME/dos/c}
[ $# -eq 0 ] || shift
if [ ! -d "$drive" ]; then
  tell "no C: folder at $drive; usage: launch-emulator.sh [C_FOLDER [ARGUMENTS FOR THE EMULATOR...]]"
  exit 2
fi
errors=$(mktemp)
PMWARDEN_DRIVE="$drive" "${PMWARDEN:-pmwarden}" 2>"$errors"
status=$?
cat "$errors" >&2
if [ "$status" -ne 0 ]; then
  tell "pmwarden failed (exit code $status); the emulator is not started.
$(tail -n 1 "$errors")"
  rm -f "$errors"
  exit "$status"
fi
rm -f "$errors"
if [ -z "${EMULATOR:-}" ]; then
  exec dosbox -noautoexec -c "mount c \"$drive\"" -c "c:" -c "cd \\windows" -c "win" -c "exit" "$@"
fi
exec "$EMULATOR" "$drive" "$@"
