#!/bin/sh
# Locks the Windows 3.x installation in an emulator's C: folder, then starts the emulator.
# Hold Alt or Ctrl while the dots run to unlock it instead. When pmwarden fails, the emulator
# is not started, so that a failed lock never passes unnoticed.
# Usage: launch-emulator.sh C_FOLDER [ARGUMENTS FOR THE EMULATOR...]
# EMULATOR names the emulator, which is called with C_FOLDER and then the other arguments
# (default: DOSBox, which mounts C_FOLDER as C: whatever the user's own configuration mounts,
# starts WIN from C:\WINDOWS, and ends when Windows ends); PMWARDEN names the program
# (default: pmwarden on the PATH).
set -u
if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  echo "usage: launch-emulator.sh C_FOLDER [ARGUMENTS FOR THE EMULATOR...]" >&2
  exit 2
fi
drive=$1
shift
PMWARDEN_DRIVE="$drive" "${PMWARDEN:-pmwarden}"
status=$?
if [ "$status" -ne 0 ]; then
  echo "launch-emulator.sh: pmwarden failed (exit code $status); the emulator is not started" >&2
  exit "$status"
fi
if [ -z "${EMULATOR:-}" ]; then
  exec dosbox -noautoexec -c "mount c \"$drive\"" -c "c:" -c "cd \\windows" -c "win" -c "exit" "$@"
fi
exec "$EMULATOR" "$drive" "$@"
