#!/bin/sh
# Installs into a temporary prefix, runs the installed program on a drive folder, checks the
# manual page for warnings, checks the installed unit (systemd-analyze verify) and desktop
# entry (desktop-file-validate), each naming what the install put in place, and makes the .deb
# package and looks inside it.
# Usage: install_test.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
mkdir -p "$work/drive/WINDOWS"
printf '[Groups]\r\n' >"$work/drive/WINDOWS/PROGMAN.INI"
PMWARDEN_DRIVE="$work/drive" PMWARDEN_KEYS=none PMWARDEN_WINDOW_MS=0 "$work/prefix/bin/pmwarden" >/dev/null
grep -q NoSaveSettings=1 "$work/drive/WINDOWS/PROGMAN.INI" || { echo "FAIL: the installed program did not lock"; exit 1; }
page="$work/prefix/share/man/man1/pmwarden.1.gz"
warnings=$(gzip -dc "$page" | groff -man -Tutf8 -ww -z 2>&1)
[ -z "$warnings" ] || { echo "FAIL: the manual page has warnings: $warnings"; exit 1; }
man -l "$page" >/dev/null 2>"$work/man.err" || true
[ ! -s "$work/man.err" ] || { echo "FAIL: man -l: $(cat "$work/man.err")"; exit 1; }
# The completion offers the options where bash-completion looks for it.
completion="$work/prefix/share/bash-completion/completions/pmwarden"
offered=$(bash -c '. "$1"; COMP_WORDS=(pmwarden --st); COMP_CWORD=1; _pmwarden; echo "${COMPREPLY[*]}"' \
  sh "$completion")
[ "$offered" = --status ] || { echo "FAIL: the bash completion offers \"$offered\" for --st"; exit 1; }
# Folders, and no file, for DRIVE and --drive=, as one word or as bash splits it at "=".
mkdir "$work/folder"
: >"$work/folder-file"
for words in "pmwarden $work/fo|$work/folder" "pmwarden --lock --drive = $work/fo|$work/folder" \
  "pmwarden --drive=$work/fo|--drive=$work/folder"; do
  offered=$(bash -c '. "$1"; COMP_WORDS=($2); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _pmwarden
    echo "${COMPREPLY[*]}"' sh "$completion" "${words%|*}" 2>/dev/null)
  [ "$offered" = "${words#*|}" ] ||
    { echo "FAIL: the bash completion offers \"$offered\" for ${words%|*}"; exit 1; }
done
for example in launch-emulator.sh kiosk-login.sh install-into-image.sh; do
  [ -x "$work/prefix/share/pmwarden/$example" ] || { echo "FAIL: $example is not installed"; exit 1; }
done
examples=$work/prefix/share/doc/pmwarden/examples
[ "$(sed -n 's/^ExecStart=//p' "$examples/pmwarden-kiosk.service")" = \
  "$work/prefix/bin/pmwarden --lock --syslog /srv/win31/c" ] ||
  { echo "FAIL: the installed unit runs $(grep ExecStart "$examples/pmwarden-kiosk.service")"; exit 1; }
[ "$(sed -n 's/^Exec=//p' "$examples/launch-emulator.desktop")" = \
  "$work/prefix/share/pmwarden/launch-emulator.sh" ] ||
  { echo "FAIL: the installed desktop entry runs $(grep Exec "$examples/launch-emulator.desktop")"; exit 1; }
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify "$examples/pmwarden-kiosk.service" >"$work/verify" 2>&1 ||
    { echo "FAIL: systemd-analyze verify: $(cat "$work/verify")"; exit 1; }
else
  echo "not checked: systemd-analyze is not installed"
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$examples/launch-emulator.desktop" >"$work/validate" 2>&1 &&
    [ ! -s "$work/validate" ] ||
    { echo "FAIL: desktop-file-validate: $(cat "$work/validate")"; exit 1; }
else
  echo "not checked: desktop-file-validate is not installed (desktop-file-utils)"
fi
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/*.deb)
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/pmwarden ./usr/share/man/man1/pmwarden.1.gz ./usr/share/doc/pmwarden/copyright; do
  echo "$contents" | grep -q " $path\$" || { echo "FAIL: $path is not in $(basename "$deb")"; exit 1; }
done
if [ -f "$build/PMWARDEN.COM" ]; then
  echo "$contents" | grep -q " ./usr/share/pmwarden/PMWARDEN.COM\$" ||
    { echo "FAIL: PMWARDEN.COM is not in $(basename "$deb")"; exit 1; }
fi
dpkg-deb -f "$deb" Description | sed -n 2p | grep -q . || { echo "FAIL: no long description"; exit 1; }
mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
file_says=$(od -An -c -N4 "$work/unpacked/usr/bin/pmwarden" | tr -d ' ')
[ "$file_says" = 177ELF ] || { echo "FAIL: the packaged program is not an ELF file"; exit 1; }
if readelf -S "$work/unpacked/usr/bin/pmwarden" | grep -q '\.symtab'; then
  echo "FAIL: the packaged program is not stripped"
  exit 1
fi
# (Only the static program that ships: a sanitizer build links the C library at run time.)
if command -v lintian >/dev/null && readelf -d "$work/unpacked/usr/bin/pmwarden" | grep -q 'no dynamic'; then
  # As Debian's archive checks a package: no error, no warning, nothing of information either.
  findings=$(lintian -I --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
  [ -z "$findings" ] || { echo "FAIL: lintian: $findings"; exit 1; }
fi
echo "installed, ran, manual page clean, package $(basename "$deb") holds the stripped program," \
  "its compressed page, the copyright file and a long description"
