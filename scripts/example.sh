#!/bin/sh
# Builds pmwarden and runs it on a copy of the bundled example drive, then shows what the run
# changed in the settings file. Hold Ctrl or Alt while the dots run to unlock instead
# (at a Linux console or an X desktop), or set PMWARDEN_KEYS (see doc/keyboards.md).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build-example" -DCMAKE_BUILD_TYPE=Release -DPMWARDEN_TESTS=OFF >/dev/null
cmake --build "$top/build-example" --target pmwarden -j "$(nproc)" >/dev/null
drive=$(mktemp -d)
trap 'rm -rf "$drive"' EXIT
cp -R "$top/examples/drive/." "$drive"
echo "drive C: is $drive (removed at the end)"
status=0
PMWARDEN_DRIVE="$drive" "$top/build-example/pmwarden" || status=$?
echo
echo "exit code $status; changes to WINDOWS/PROGMAN.INI:"
diff "$top/examples/drive/WINDOWS/PROGMAN.INI" "$drive/WINDOWS/PROGMAN.INI" | cat -A || true
