#!/bin/bash
# Runs PMWARDEN.COM under DOSBox on the shared outcome table and on more cases of its own, and
# checks that every case ends as the host build ends it: the same settings file byte for byte
# (for the table's cases, also the file the table expects), the same output, the same exit
# code. Then a missing folder and a full disk. Skipped (exit 77) without DOSBox.
# Usage: dosbox_test.sh PMWARDEN.COM SETSHIFT.COM pmwarden OUTCOMES
set -u
com=$1
setshift=$2
host=$3
cases=$4
for tool in dosbox mkfs.fat mcopy; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/c/OUT" "$work/home" "$work/dos" "$work/host"
cp "$com" "$work/c/PMWARDEN.COM"
cp "$setshift" "$work/c/SETSHIFT.COM"
batch="$work/c/RUN.BAT"
: >"$batch"
line() { printf '%s\r\n' "$*" >>"$batch"; }
line "ECHO started > C:\\OUT\\STARTED"
line "SET PMWARDEN_WINDOW_MS=0"

# case NAME SHIFT CONTENT: CONTENT (printf format; "-" for no settings file, "--" for no
# WINDOWS folder) as \WINDOWS\PROGMAN.INI of a drive of its own, run with SHIFT held.
names=()
case_() {
  local name=$1 shift_state=$2 content=$3
  names+=("$name")
  for side in dos host; do
    mkdir -p "$work/$side/$name"
    [ "$content" = "--" ] && continue
    mkdir -p "$work/$side/$name/WINDOWS"
    [ "$content" = "-" ] && continue
    printf "$content" >"$work/$side/$name/WINDOWS/PROGMAN.INI"
  done
  printf "\\$(printf '%03o' "$shift_state")" >"$work/host/$name.keys"
  line "MOUNT D $work/dos/$name"
  line "D:"
  line "C:\\SETSHIFT $shift_state"
  line "C:\\PMWARDEN > C:\\OUT\\$name.TXT"
  line "IF ERRORLEVEL 255 GOTO F$name"
  line "ECHO 0 > C:\\OUT\\$name.RC"
  line "GOTO D$name"
  line ":F$name"
  line "ECHO 255 > C:\\OUT\\$name.RC"
  line ":D$name"
  line "C:"
  line "MOUNT -U D"
}

# The shared outcome cases, as T01, T02, ...: each also has the table's expected file, in
# $work/expected.
. "$(dirname "$0")/outcome_table.sh"
lock_block "$host" "$work"
mkdir -p "$work/expected"
declare -A table_name
table_case() {  # NAME TITLE SHIFT BEFORE AFTER
  table_name[$1]=$2
  case_ "$1" "$3" "$4"
  if [ "$5" = = ]; then printf "$4" >"$work/expected/$1"; else printf "$5" >"$work/expected/$1"; fi
}
each_outcome "$cases" table_case
case_ C21 0 "$(head -c 600 /dev/zero | tr '\0' x)\r\n$(head -c 500 /dev/zero | tr '\0' y)"
case_ C22 0 "$(head -c 511 /dev/zero | tr '\0' a)\r\nB"
case_ C23 0 "$(head -c 29120 /dev/zero | tr '\0' q)"
case_ C24 0 "$(for i in $(seq 501); do printf 'k\\r\\n'; done)"
case_ C25 0 "$(for i in $(seq 476); do printf '%0120d\\r\\n' 0; done)"
# A drive without the file or its folder: the host refuses it before the dots, so the report
# after them is the one the program has always given.
declare -A report
case_ C26 0 -
report[C26]="File not found in module PMWARDEN at address 1E5C:00A7"
case_ C27 0 --
report[C27]="Path not found in module PMWARDEN at address 1E5C:00A7"

# A full disk: a floppy image whose free space is less than a copy of the settings file.
printf '[Groups]\r\n' >"$work/big.ini"
for i in $(seq 200); do printf 'Group%d=C:\\WINDOWS\\%080d.GRP\r\n' "$i" 0 >>"$work/big.ini"; done
mkfs.fat -C "$work/full.img" 360 >/dev/null
mmd -i "$work/full.img" ::WINDOWS
mcopy -i "$work/full.img" "$work/big.ini" ::WINDOWS/PROGMAN.INI
free=$(mdir -i "$work/full.img" ::WINDOWS | awk '/bytes free/ { gsub(/[^0-9]/, "", $0); print }')
head -c $((free - 4096)) /dev/zero >"$work/filler"
mcopy -i "$work/full.img" "$work/filler" ::FILLER.BIN
line "IMGMOUNT E $work/full.img -t floppy"
line "E:"
line "C:\\SETSHIFT 0"
line "C:\\PMWARDEN > C:\\OUT\\FULL.TXT"
line "IF ERRORLEVEL 255 GOTO FFULL"
line "ECHO 0 > C:\\OUT\\FULL.RC"
line "GOTO DFULL"
line ":FFULL"
line "ECHO 255 > C:\\OUT\\FULL.RC"
line ":DFULL"
line "C:"

(cd "$work" && HOME="$work/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 \
  dosbox -noconsole -c "mount c $work/c" -c "c:" -c "call RUN.BAT" -c exit >"$work/dosbox.log" 2>&1)

if [ ! -f "$work/c/OUT/STARTED" ]; then
  echo "skipped: DOSBox does not run here: $(tail -3 "$work/dosbox.log")"
  exit 77
fi
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for name in "${names[@]}"; do
  if [ -n "${report[$name]:-}" ]; then
    out="$(printf '%040d' 0 | tr 0 .)"$'\r\n'"${report[$name]}"$'\r'
    code=255
  else
    out=$(PMWARDEN_DRIVE="$work/host/$name" PMWARDEN_KEYS="$work/host/$name.keys" \
      PMWARDEN_WINDOW_MS=0 "$host" </dev/null 2>/dev/null)
    code=$?
  fi
  [ -f "$work/c/OUT/$name.RC" ] || { fail "$name: PMWARDEN.COM did not run"; continue; }
  dos_code=$(tr -dc 0-9 <"$work/c/OUT/$name.RC")
  [ "$dos_code" = "$code" ] || fail "$name: exit code $dos_code under DOS, $code on the host"
  [ "$(cat "$work/c/OUT/$name.TXT")" = "$out" ] ||
    fail "$name: output differs: $(od -c "$work/c/OUT/$name.TXT" | head -5)"
  if [ -f "$work/host/$name/WINDOWS/PROGMAN.INI" ]; then
    cmp -s "$work/dos/$name/WINDOWS/PROGMAN.INI" "$work/host/$name/WINDOWS/PROGMAN.INI" ||
      fail "$name: the settings files differ"
  elif [ -e "$work/dos/$name/WINDOWS/PROGMAN.INI" ]; then
    fail "$name: a settings file was created"
  fi
  if [ -f "$work/expected/$name" ]; then
    cmp -s "$work/dos/$name/WINDOWS/PROGMAN.INI" "$work/expected/$name" ||
      fail "$name (${table_name[$name]}): the settings file is not what the outcome table says"
  fi
  if [ -d "$work/dos/$name/WINDOWS" ]; then
    left=$(ls "$work/dos/$name/WINDOWS" | grep -v -x PROGMAN.INI)
    [ -z "$left" ] || fail "$name: files left behind: $left"
  fi
done

# The full disk: 61 after the dots, the old content whole, no file left behind.
full_out=$(tr -d '\r' <"$work/c/OUT/FULL.TXT" 2>/dev/null)
[ "$(tr -dc 0-9 <"$work/c/OUT/FULL.RC" 2>/dev/null)" = 255 ] || fail "full disk: exit code is not 255"
case "$full_out" in
  *"Disk full in module PMWARDEN at address 1E5C:"*) ;;
  *) fail "full disk: the report is $full_out" ;;
esac
mcopy -n -i "$work/full.img" ::WINDOWS/PROGMAN.INI "$work/after.ini"
cmp -s "$work/big.ini" "$work/after.ini" || fail "full disk: the settings file changed"
entries=$(mdir -b -i "$work/full.img" ::WINDOWS | grep -v -i 'PROGMAN.INI' | grep -v '/\.\.\?$')
[ -z "$entries" ] || fail "full disk: files left behind: $entries"

echo "${#names[@]} cases and a full disk under DOSBox: $failures failures"
[ "$failures" -eq 0 ] || { tail -20 "$work/dosbox.log"; exit 1; }
