#!/bin/bash
# PMWARDEN.COM as a DOS user meets it, under DOSBox: the dots take about two seconds (at the
# default speed and at 30,000 cycles) and PMWARDEN_WINDOW_MS sets their length; Ctrl pressed
# one second into the dots unlocks; /? shows the usage, and a bad setting and an old DOS are
# refused, before anything is touched; the dots keep the screen's bottom row and wrap after
# column 80; an unlock on a floppy image with less room than the file fails whole, since the
# FAT driver of DOSBox 0.74 cannot cut a file short in place. Skipped (exit 77) without DOSBox
# or mtools.
# Usage: dos_user_test.sh PMWARDEN.COM HELPERS pmwarden
#   HELPERS: the folder with SETSHIFT.COM, TICKS.COM, CTRLAT.COM and SCREEN.COM
set -u
com=$1
helpers=$2
host=$3
for tool in dosbox mkfs.fat mcopy; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/c/OUT" "$work/home"
cp "$com" "$work/c/PMWARDEN.COM"
for helper in SETSHIFT TICKS CTRLAT SCREEN; do cp "$helpers/$helper.COM" "$work/c/"; done
batch="$work/c/RUN.BAT"
printf '@ECHO OFF\r\nECHO started > C:\\OUT\\STARTED\r\n' >"$batch"
line() { printf '%s\r\n' "$*" >>"$batch"; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Drives of their own, each with a locked settings file, as the host build locks one.
unlocked=$'[Groups]\r\nGroup1=C:\\WINDOWS\\MAIN.GRP\r\n'
drive() {  # NAME: a folder with WINDOWS/PROGMAN.INI locked
  mkdir -p "$work/$1/WINDOWS"
  printf '%s' "$unlocked" >"$work/$1/WINDOWS/PROGMAN.INI"
  PMWARDEN_DRIVE="$work/$1" PMWARDEN_KEYS=none PMWARDEN_WINDOW_MS=0 "$host" >/dev/null 2>&1
}
drive timed
locked=$(cat "$work/timed/WINDOWS/PROGMAN.INI")
# run LABEL [ARGUMENTS]: PMWARDEN.COM between two tick counts, its output in LABEL.TXT, its
# exit code in LABEL.RC
run() {
  line "C:\\TICKS > C:\\OUT\\$1.T1"
  line "C:\\PMWARDEN${2:+ $2} > C:\\OUT\\$1.TXT"
  line "IF ERRORLEVEL 255 GOTO F$1"
  line "ECHO 0 > C:\\OUT\\$1.RC"
  line "GOTO D$1"
  line ":F$1"
  line "ECHO 255 > C:\\OUT\\$1.RC"
  line ":D$1"
  line "C:\\TICKS > C:\\OUT\\$1.T2"
}

line "MOUNT D $work/timed"
line "D:"
run DEFAULT
line "SET PMWARDEN_WINDOW_MS=3000"
run LONGER
line "SET PMWARDEN_WINDOW_MS=12x"
run BAD
run USAGE /?
line "SET PMWARDEN_WINDOW_MS="
line "MOUNT -U D"

drive ctrl
line "MOUNT D $work/ctrl"
line "D:"
line "C:\\SETSHIFT 0"
line "C:\\CTRLAT 18"
run CTRL
line "C:\\SETSHIFT 0"
line "MOUNT -U D"

drive olddos
line "MOUNT D $work/olddos"
line "D:"
line "VER SET 2 11"
run OLDDOS
line "VER SET 5 0"
line "MOUNT -U D"

# The screen: rows A to Y, the cursor on the bottom row, then in the last column.
drive screen
line "MOUNT D $work/screen"
line "D:"
line "SET PMWARDEN_WINDOW_MS=0"
line "C:\\SCREEN P 24 10"
line "C:\\PMWARDEN"
line "C:\\SCREEN D"
line "COPY C:\\OUT\\SCREEN.BIN C:\\OUT\\BOTTOM.BIN > NUL"
line "C:\\SCREEN P 10 79"
line "C:\\PMWARDEN"
line "C:\\SCREEN D"
line "COPY C:\\OUT\\SCREEN.BIN C:\\OUT\\WRAP.BIN > NUL"
line "C:"
line "MOUNT -U D"

# A locked file of about 20 KB on a floppy with less room left than it: the unlock only
# shrinks the file. (A little room is left: DOSBox spoils an image written at 0 bytes free.)
{
  printf '[Groups]\r\n'
  for i in $(seq 200); do printf 'Group%d=C:\\WINDOWS\\%080d.GRP\r\n' "$i" 0; done
} >"$work/big.ini"
mkdir -p "$work/bighost/WINDOWS"
cp "$work/big.ini" "$work/bighost/WINDOWS/PROGMAN.INI"
PMWARDEN_DRIVE="$work/bighost" PMWARDEN_KEYS=none PMWARDEN_WINDOW_MS=0 "$host" >/dev/null 2>&1
cp "$work/bighost/WINDOWS/PROGMAN.INI" "$work/big-locked.ini"
mkfs.fat -C "$work/full.img" 360 >/dev/null
mmd -i "$work/full.img" ::WINDOWS
mcopy -i "$work/full.img" "$work/big-locked.ini" ::WINDOWS/PROGMAN.INI
free=$(mdir -i "$work/full.img" ::WINDOWS | awk '/bytes free/ { gsub(/[^0-9]/, "", $0); print }')
head -c $((free - 2048)) /dev/zero >"$work/filler"
mcopy -i "$work/full.img" "$work/filler" ::FILLER.BIN
line "IMGMOUNT F $work/full.img -t floppy"
line "F:"
line "C:\\SETSHIFT 4"
run FULL
line "C:\\SETSHIFT 0"
line "C:"
line "IMGMOUNT -U F"

dosbox_run() {  # [CONFIG]: runs RUN.BAT; false when DOSBox does not run here
  local config=()
  [ -n "${1:-}" ] && config=(-conf "$1")
  rm -f "$work/c/OUT/STARTED"
  (cd "$work" && HOME="$work/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 180 \
    dosbox "${config[@]}" -noconsole -c "mount c $work/c" -c "c:" -c "call RUN.BAT" -c exit \
    >"$work/dosbox.log" 2>&1)
  [ -f "$work/c/OUT/STARTED" ]
}
if ! dosbox_run; then
  echo "skipped: DOSBox does not run here: $(tail -3 "$work/dosbox.log")"
  exit 77
fi

code() { tr -dc 0-9 <"$work/c/OUT/$1.RC" 2>/dev/null; }
ticks() { echo $((0x$(tr -dc 0-9A-F <"$work/c/OUT/$1.T2") - 0x$(tr -dc 0-9A-F <"$work/c/OUT/$1.T1"))); }
between() {  # LABEL LOW HIGH: the ticks LABEL took lie in LOW..HIGH (18.2 a second)
  local took
  took=$(ticks "$1")
  if [ "$took" -lt "$2" ] || [ "$took" -gt "$3" ]; then
    fail "$1: the run took $took ticks, expected $2 to $3"
  else
    echo "ok: $1 took $took ticks ($(awk -v t="$took" 'BEGIN { printf "%.2f", t / 18.2 }') s)"
  fi
}
dots=$(printf '%040d' 0 | tr 0 .)

between DEFAULT 33 39
[ "$(cat "$work/c/OUT/DEFAULT.TXT")" = "$dots" ] || fail "DEFAULT: the output is not the 40 dots"
between LONGER 52 58
[ "$(code BAD)" = 255 ] || fail "BAD: exit code $(code BAD), expected 255"
[ -s "$work/c/OUT/BAD.TXT" ] && fail "BAD: something went to standard output"
# /? is answered before the setting is read: the usage, exit code 0, nothing touched.
[ "$(code USAGE)" = 0 ] || fail "USAGE: exit code $(code USAGE), expected 0"
grep -q "SET PMWARDEN_WINDOW_MS=" "$work/c/OUT/USAGE.TXT" || fail "USAGE: $(cat "$work/c/OUT/USAGE.TXT")"
[ "$(cat "$work/timed/WINDOWS/PROGMAN.INI")" = "$locked" ] || fail "the timed runs changed the file"
[ "$(cat "$work/ctrl/WINDOWS/PROGMAN.INI")" = "$(printf '%s' "$unlocked")" ] ||
  fail "CTRL: Ctrl pressed one second into the dots did not unlock"
[ "$(code OLDDOS)" = 255 ] || fail "OLDDOS: exit code $(code OLDDOS), expected 255"
[ "$(tr -d '\r' <"$work/c/OUT/OLDDOS.TXT")" = "Incorrect DOS version" ] ||
  fail "OLDDOS: the output is $(cat "$work/c/OUT/OLDDOS.TXT")"
[ "$(cat "$work/olddos/WINDOWS/PROGMAN.INI")" = "$locked" ] || fail "OLDDOS: the file changed"

# The screen dumps: the characters of each row.
row() {  # DUMP ROW
  od -An -v -tu1 -w1 -j $(($2 * 160)) -N 160 "$work/c/OUT/$1.BIN" |
    awk 'NR % 2 == 1 { printf "%c", $1 }'
}
letters() { printf "%${2}s" "" | tr ' ' "$1"; }
[ "$(row BOTTOM 24)" = "$(letters Y 80)" ] || fail "the bottom row changed: $(row BOTTOM 24)"
[ "$(row BOTTOM 23)" = "$(letters ' ' 10)$dots$(letters ' ' 30)" ] ||
  fail "the dots are not on the row above the bottom one: [$(row BOTTOM 23)]"
[ "$(row BOTTOM 0)" = "$(letters B 80)" ] && [ "$(row BOTTOM 22)" = "$(letters X 80)" ] ||
  fail "the rows above the bottom one did not scroll by one"
[ "$(row WRAP 10)" = "$(letters K 79)." ] || fail "the first dot is not in column 80: $(row WRAP 10)"
[ "$(row WRAP 11)" = "$(letters . 39)$(letters L 41)" ] ||
  fail "the second dot is not in column 1 of the next row: $(row WRAP 11)"
[ "$(row WRAP 24)" = "$(letters Y 80)" ] || fail "the wrap touched the bottom row"

# DOSBox 0.74 ignores the cut of a write of 0 bytes on a FAT image, so PMWARDEN.COM does not
# rewrite in place there (it would leave the old file's end behind): Disk full, the file whole.
# (Under DOSBox-X the same unlock succeeds in place: dosbox_x_test.sh.)
case "$(tr -d '\r' <"$work/c/OUT/FULL.TXT")" in
  *"Disk full in module PMWARDEN at address 1E5C:"*) ;;
  *) fail "FULL: the report is $(cat "$work/c/OUT/FULL.TXT")" ;;
esac
[ "$(code FULL)" = 255 ] || fail "FULL: exit code $(code FULL), expected 255"
mcopy -n -i "$work/full.img" ::WINDOWS/PROGMAN.INI "$work/full-after.ini"
cmp -s "$work/full-after.ini" "$work/big-locked.ini" || fail "FULL: the file changed"
[ -z "$(mdir -b -i "$work/full.img" ::WINDOWS | grep -v -i 'PROGMAN.INI' | grep -v '/\.\.\?$')" ] ||
  fail "FULL: files left behind"
[ "$failures" -eq 0 ] && echo "ok: refusals, Ctrl during the dots, the screen and the full floppy"

# At 30,000 cycles the dots take as long.
: >"$batch"
printf '@ECHO OFF\r\nECHO started > C:\\OUT\\STARTED\r\nMOUNT D %s\r\nD:\r\n' "$work/timed" >"$batch"
run FAST
printf '[cpu]\ncycles=30000\n' >"$work/fast.conf"
dosbox_run "$work/fast.conf" || fail "DOSBox did not run at 30,000 cycles"
between FAST 33 39

[ "$failures" -eq 0 ] || { tail -20 "$work/dosbox.log"; exit 1; }
