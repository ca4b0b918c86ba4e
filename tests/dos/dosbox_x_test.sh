#!/bin/bash
# PMWARDEN.COM under DOSBox-X, which offers what DOSBox 0.74 does not: other processors, and a
# FAT driver that cuts files and keeps attributes.
# - On an 8086 and on a 286 it refuses in one line with exit code 255 and the batch goes on.
#   (The refusal comes before the program's first file request.)
# - On floppy images made with mtools: a hidden and system file keeps both attributes through
#   a lock, which goes through a replacement and marks the file changed; a lock on a floppy
#   with less room than a second copy fails with "Disk full", the file untouched, nothing left
#   behind; with Ctrl held, an unlock on that floppy succeeds in place.
# The results are read inside DOS (ATTRIB, TYPE) and come back as small files at the top of
# drive C:, the only transfer the package serves reliably.
# DOSBox-X comes from the npm package `emulators`, installed pinned into CACHE (default:
# ~/.cache/pmwarden-emulators); skipped (exit 77) without node and npm, or where it cannot be
# installed. Without mtools the floppy cases alone are skipped.
# Usage: dosbox_x_test.sh PMWARDEN.COM pmwarden [CACHE]
set -u
com=$1
host=$2
cache=${3:-$HOME/.cache/pmwarden-emulators}
here=$(cd "$(dirname "$0")" && pwd)
for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
emulators="$cache/node_modules/emulators"
if [ ! -f "$emulators/dist/wdosbox-x.wasm" ]; then
  mkdir -p "$cache"
  npm install --prefix "$cache" --no-save --no-audit --no-fund emulators@8.3.9 >"$cache/npm.log" 2>&1 ||
    { echo "skipped: npm could not install emulators: $(tail -3 "$cache/npm.log")"; exit 77; }
fi

work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
text() { tr -d '\0\r' <"$1" 2>/dev/null; }  # a file that came back, without its padding

# run LABEL CPUTYPE [--hold-ctrl] NAME...: RUN.BAT of $work/LABEL under DOSBox-X, the files
# named brought back; false when it did not finish. The WebAssembly build now and then stops
# on an internal error before the batch ends: a run that did not finish is told and tried
# again afresh, at most three times.
run() {
  local label=$1 cpu=$2
  shift 2
  local hold=()
  [ "${1:-}" = --hold-ctrl ] && { hold=(--hold-ctrl); shift; }
  local attempt
  for attempt in 1 2 3; do
    (cd "$work/$label" && rm -f DONE.TXT "$@")
    node "$here/dosbox_x.js" "${hold[@]}" "$emulators" "$cpu" "$work/$label" "$@" DONE.TXT \
      >"$work/$label.log" 2>&1 && [ -f "$work/$label/DONE.TXT" ] && return 0
    echo "note: $label: attempt $attempt did not finish: $(tail -c 200 "$work/$label.log" | tr '\n' ' ')"
  done
  fail "$label: DOSBox-X did not finish"
  return 1
}
# batch LABEL LINE...: the folder LABEL with PMWARDEN.COM and a RUN.BAT of these lines
batch() {
  mkdir -p "$work/$1"
  cp "$com" "$work/$1/PMWARDEN.COM"
  local label=$1
  shift
  printf '%s\r\n' '@ECHO OFF' "$@" 'C:' 'ECHO done > C:\DONE.TXT' >"$work/$label/RUN.BAT"
}
# on_drive D: the lines that run PMWARDEN.COM on drive D, with its output in D.TXT and its
# exit code in D.RC, then list every file of D:\WINDOWS with its attributes in D.ATR and copy
# the settings file to D.INI; appended to the array `lines`
on_drive() {
  lines+=("$1:" "C:\\PMWARDEN > C:\\$1.TXT" "IF ERRORLEVEL 255 GOTO F$1" "ECHO 0 > C:\\$1.RC"
    "GOTO D$1" ":F$1" "ECHO 255 > C:\\$1.RC" ":D$1" "ATTRIB $1:\\WINDOWS\\*.* > C:\\$1.ATR"
    "TYPE $1:\\WINDOWS\\PROGMAN.INI > C:\\$1.INI")
}
outputs() { for drive in "$@"; do printf '%s\n' "$drive.TXT" "$drive.RC" "$drive.ATR" "$drive.INI"; done; }

for cpu in 8086 286; do
  batch "$cpu" 'PMWARDEN > C:\P.TXT' 'IF ERRORLEVEL 255 GOTO F' 'ECHO 0 > C:\RC.TXT' 'GOTO D' ':F' \
    'ECHO 255 > C:\RC.TXT' ':D'
  run "$cpu" "$cpu" P.TXT RC.TXT || continue
  [ "$(text "$work/$cpu/P.TXT")" = "PMWARDEN needs an 80386 or later" ] ||
    fail "$cpu: the output is \"$(text "$work/$cpu/P.TXT")\""
  [ "$(text "$work/$cpu/RC.TXT" | tr -dc 0-9)" = 255 ] || fail "$cpu: the exit code is not 255"
  [ "$failures" -eq 0 ] && echo "ok: on a $cpu PMWARDEN.COM refuses and the batch goes on"
done

# The settings files: about 20 KB unlocked, and locked as the host build locks it.
{
  printf '[Groups]\r\n'
  for i in $(seq 200); do printf 'Group%d=C:\\WINDOWS\\%080d.GRP\r\n' "$i" 0; done
} >"$work/unlocked.ini"
mkdir -p "$work/host/WINDOWS"
cp "$work/unlocked.ini" "$work/host/WINDOWS/PROGMAN.INI"
PMWARDEN_DRIVE="$work/host" PMWARDEN_KEYS=none PMWARDEN_WINDOW_MS=0 "$host" >"$work/host.log" 2>&1 ||
  { fail "the host build failed: $(cat "$work/host.log")"; exit 1; }
cp "$work/host/WINDOWS/PROGMAN.INI" "$work/locked.ini"
cmp -s "$work/unlocked.ini" "$work/locked.ini" && { fail "the host build did not lock"; exit 1; }
for tool in mformat mmd mcopy mattrib mdir; do
  command -v "$tool" >/dev/null || { echo "skipped: the floppy cases: $tool is not installed"; exit "$failures"; }
done

# free_bytes IMAGE: the bytes free on IMAGE
free_bytes() { mdir -i "$1" ::WINDOWS | awk '/bytes free/ { gsub(/[^0-9]/, "", $0); print }'; }
# floppy IMAGE INI [ROOM]: a 360 KB image with INI as its settings file, hidden and system and
# not marked changed, and with ROOM a filler that leaves ROOM bytes free. (A little room
# stays: some DOSBox versions spoil an image written at 0 bytes free.)
floppy() {
  mformat -C -f 360 -i "$1" :: && mmd -i "$1" ::WINDOWS && mcopy -i "$1" "$2" ::WINDOWS/PROGMAN.INI &&
    mattrib -i "$1" -a +h +s ::WINDOWS/PROGMAN.INI || { fail "mtools could not make $1"; exit 1; }
  [ -z "${3:-}" ] && return
  local free
  free=$(free_bytes "$1")
  [[ "$free" =~ ^[0-9]+$ ]] && [ "$free" -gt "$3" ] || { fail "$1: $free bytes free"; exit 1; }
  head -c $((free - $3)) /dev/zero >"$work/filler"
  mcopy -i "$1" "$work/filler" ::FILLER.BIN && [ "$(free_bytes "$1")" = "$3" ] ||
    { fail "$1: the filler did not leave $3 bytes free"; exit 1; }
}
# expect LABEL D CODE INI ATTRIBUTES...: the run on drive D ended with CODE and left INI as the
# settings file, with one of the ATTRIBUTES (ATTRIB's letters), and no other file in \WINDOWS
expect() {
  local dir=$work/$1 drive=$2 code=$3 ini=$4
  shift 4
  [ "$(text "$dir/$drive.RC" | tr -dc 0-9)" = "$code" ] ||
    fail "$drive: exit code $(text "$dir/$drive.RC"), expected $code"
  [ "$(text "$dir/$drive.INI")" = "$(tr -d '\r' <"$ini")" ] ||
    fail "$drive: the settings file is not $(basename "$ini")"
  local listed attributes
  listed=$(text "$dir/$drive.ATR" | tr -d ' \t')
  for attributes in "$@"; do
    [ "$listed" = "$attributes$drive:\\WINDOWS\\PROGMAN.INI" ] && return
  done
  fail "$drive: the files of \\WINDOWS are: $(text "$dir/$drive.ATR")"
}

# Nothing held: locks. (E is roomy, so the lock goes through a replacement; F lacks the room.)
lines=("IMGMOUNT E C:\\ROOMY.IMG -t floppy > NUL" "IMGMOUNT F C:\\FULL.IMG -t floppy > NUL")
on_drive E
on_drive F
batch lock "${lines[@]}"
floppy "$work/lock/ROOMY.IMG" "$work/unlocked.ini"
floppy "$work/lock/FULL.IMG" "$work/unlocked.ini" 2048
if run lock auto $(outputs E F); then
  expect lock E 0 "$work/locked.ini" ASH
  expect lock F 255 "$work/unlocked.ini" SH
  case "$(text "$work/lock/F.TXT")" in
    *"Disk full in module PMWARDEN at address 1E5C:"*) ;;
    *) fail "F: the report is $(text "$work/lock/F.TXT")" ;;
  esac
  [ "$failures" -eq 0 ] &&
    echo "ok: a lock keeps hidden and system; on a full floppy it fails whole"
fi

# Ctrl held: an unlock on the floppy with less room than a second copy goes in place. (Marking
# the file changed is then DOS's business: DOSBox-X does not.)
lines=("IMGMOUNT F C:\\FULL.IMG -t floppy > NUL")
on_drive F
batch unlock "${lines[@]}"
floppy "$work/unlock/FULL.IMG" "$work/locked.ini" 2048
if run unlock auto --hold-ctrl $(outputs F); then
  expect unlock F 0 "$work/unlocked.ini" SH ASH
  [ "$(text "$work/unlock/F.TXT")" = "$(printf '%040d' 0 | tr 0 .)" ] ||
    fail "F: the output is $(text "$work/unlock/F.TXT")"
  [ "$failures" -eq 0 ] && echo "ok: with Ctrl held, an unlock on a full floppy succeeds in place"
fi
[ "$failures" -eq 0 ]
