#!/bin/sh
# examples/install-into-image.sh on disk images the test makes: one with an MBR partition
# table whose FAT partition starts at sector 63, and a bare FAT floppy. A table of
# AUTOEXEC.BAT files, each checked by reading AUTOEXEC.BAT back: the call \PMWARDEN.COM lands
# once, just before the first line that starts Windows in each form DOS users write it; a
# second run adds nothing; --remove takes the call, and only it, out again. Images the call
# could never work on are refused in one line, with nothing changed.
# Skipped (exit 77) without mtools or mkfs.fat.
# Usage: install_into_image_test.sh SOURCE_DIR PMWARDEN.COM
set -u
top=$1
export PMWARDEN_COM=$2
for tool in mkfs.fat mcopy mtype mmd; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
export MTOOLS_SKIP_CHECK=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }
install() { "$top/examples/install-into-image.sh" "$@"; }

# A 4 MB disk: an MBR with one FAT16 partition (type 06) from sector 63 on.
mkfs.fat -C "$work/part.img" 4000 >/dev/null
dd if=/dev/zero of="$work/disk.img" bs=512 count=63 2>/dev/null
cat "$work/part.img" >>"$work/disk.img"
le32() { printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $((($1 >> 8) & 255)))"; \
  printf "\\$(printf %03o $((($1 >> 16) & 255)))\\$(printf %03o $((($1 >> 24) & 255)))"; }
{ printf '\200\001\001\000\006\376\377\377'; le32 63; le32 8000; } |
  dd of="$work/disk.img" bs=1 seek=446 conv=notrunc 2>/dev/null
printf '\125\252' | dd of="$work/disk.img" bs=1 seek=510 conv=notrunc 2>/dev/null
# A floppy whose boot code happens to look like a partition entry of type 06.
mkfs.fat -C "$work/floppy.img" 1440 >/dev/null
printf '\006' | dd of="$work/floppy.img" bs=1 seek=450 conv=notrunc 2>/dev/null
printf '\001' | dd of="$work/floppy.img" bs=1 seek=454 conv=notrunc 2>/dev/null
printf '[Groups]\r\n' >"$work/progman.ini"
for image in disk floppy; do
  cp "$work/$image.img" "$work/$image-bare.img"
  at=$work/$image.img
  [ "$image" = disk ] && at=$at@@32256
  mmd -i "$at" ::windows
  mcopy -i "$at" "$work/progman.ini" ::windows/progman.ini  # any letter case will do
done

# The FAT of a case's image, for mtools.
fat_of() { if [ "$1" = disk ]; then echo "$work/case.img@@32256"; else echo "$work/case.img"; fi; }
# autoexec KIND CONTENT: a fresh image of KIND (disk or floppy) whose AUTOEXEC.BAT is
# CONTENT (printf format; - for none).
autoexec() {
  cp "$work/$1.img" "$work/case.img"
  [ "$2" = - ] && return
  printf "$2" >"$work/autoexec.bat"
  mcopy -i "$(fat_of "$1")" "$work/autoexec.bat" ::AUTOEXEC.BAT
}
# The AUTOEXEC.BAT of the case's image, as od shows it without blanks.
read_back() { mtype -i "$(fat_of "$1")" ::AUTOEXEC.BAT | od -An -c | tr -d ' \n'; }
# placed NAME KIND BEFORE AFTER: installs into an image whose AUTOEXEC.BAT is BEFORE; AUTOEXEC.BAT
# must then be AFTER (both printf format), a second run must change nothing, and --remove must
# give BEFORE back (CR LF line ends made of LF ones).
placed() {
  autoexec "$2" "$3"
  install "$work/case.img" >"$work/out" 2>&1 || fail "$1: $(cat "$work/out")"
  expected=$(printf "$4" | od -An -c | tr -d ' \n')
  [ "$(read_back "$2")" = "$expected" ] || fail "$1: AUTOEXEC.BAT is $(read_back "$2")"
  install "$work/case.img" >"$work/out" 2>&1 || fail "$1, again: $(cat "$work/out")"
  [ "$(read_back "$2")" = "$expected" ] || fail "$1, again: AUTOEXEC.BAT is $(read_back "$2")"
  install --remove "$work/case.img" >"$work/out" 2>&1 || fail "$1, --remove: $(cat "$work/out")"
  original=$(printf "$3" | sed '/\x1a/!s/\r*$/\r/' | od -An -c | tr -d ' \n')
  [ "$(read_back "$2")" = "$original" ] || fail "$1, --remove: AUTOEXEC.BAT is $(read_back "$2")"
}

# Each form of a line that starts Windows, on the hard disk.
call='\\PMWARDEN.COM\r\n'
while IFS='|' read -r name windows; do
  placed "$name" disk "@ECHO OFF\r\nPATH C:\\\\DOS\r\n$windows\r\nECHO back\r\n" \
    "@ECHO OFF\r\nPATH C:\\\\DOS\r\n$call$windows\r\nECHO back\r\n"
done <<'EOF'
plain|WIN
lower case|win
a path|C:\\WINDOWS\\WIN
a path without the drive|\\WINDOWS\\WIN
the .COM|C:\\WINDOWS\\WIN.COM
a switch|WIN /3
a switch without a blank|WIN.COM/S
an argument|WIN PROGMAN.EXE
after @|@C:\\WINDOWS\\WIN
CALL|CALL C:\\WINDOWS\\WIN
LH|LH C:\\WINDOWS\\WIN
LOADHIGH with its switches|LOADHIGH /L:1 /S WIN
IF on a setting|IF "%%CONFIG%%"=="WIN" C:\\WINDOWS\\WIN
IF with blanks around ==|IF "%%CONFIG%%" == "WIN" WIN
IF NOT ERRORLEVEL|IF NOT ERRORLEVEL 1 WIN
IF EXIST|IF EXIST C:\\WINDOWS\\WIN.COM CALL WIN
EOF
# Lines that only look like Windows, before the one that starts it.
placed "not Windows" disk \
  'REM WIN\r\nECHO WIN\r\nSET WIN=1\r\n:WIN\r\nGOTO WIN\r\nIF ERRORLEVEL 1 GOTO WIN\r\nWINDOWS\r\nCD \\WINDOWS\r\nWIN\r\n' \
  "REM WIN\r\nECHO WIN\r\nSET WIN=1\r\n:WIN\r\nGOTO WIN\r\nIF ERRORLEVEL 1 GOTO WIN\r\nWINDOWS\r\nCD \\\\WINDOWS\r\n${call}WIN\r\n"
# The first of two; a call that an older version put after Windows moves before it.
placed "two starts" floppy 'WIN\r\nWIN /3\r\n' "${call}WIN\r\nWIN /3\r\n"
autoexec floppy 'WIN\r\nC:\\PMWARDEN.COM\r\n'
install "$work/case.img" >"$work/out" 2>&1 || fail "a call after Windows: $(cat "$work/out")"
[ "$(read_back floppy)" = "$(printf "${call}WIN\r\n" | od -An -c | tr -d ' \n')" ] ||
  fail "a call after Windows: AUTOEXEC.BAT is $(read_back floppy)"
# LF line ends, and an end-of-file byte after the last line, on the floppy.
placed "LF line ends" floppy 'PATH A:\\DOS\nWIN\n' "PATH A:\\\\DOS\r\n${call}WIN\r\n"
placed "an end-of-file byte" floppy 'WIN\r\n\032' "${call}WIN\r\n\032"
# --remove leaves a call of another PMWARDEN.COM, which this script did not add.
autoexec disk 'C:\\UTIL\\PMWARDEN.COM\r\n\\PMWARDEN.COM\r\nWIN\r\n'
install --remove "$work/case.img" >"$work/out" 2>&1 || fail "--remove: $(cat "$work/out")"
[ "$(read_back disk)" = "$(printf 'C:\\UTIL\\PMWARDEN.COM\r\nWIN\r\n' | od -An -c | tr -d ' \n')" ] ||
  fail "--remove: AUTOEXEC.BAT is $(read_back disk)"

# What a success says: where it went, which line runs it, what the next boot does.
autoexec disk 'CALL WIN\r\n'
out=$(install "$work/case.img" 2>&1)
case $out in
  *"FAT at byte 32256"*"line 1 of AUTOEXEC.BAT runs \\PMWARDEN.COM, just before \"CALL WIN\""*"locks \\WINDOWS\\PROGMAN.INI unless Ctrl or Alt is held"*) ;;
  *) fail "the success line is: $out" ;;
esac
mcopy -n -i "$work/case.img@@32256" ::PMWARDEN.COM "$work/got.com" 2>/dev/null
cmp -s "$work/got.com" "$PMWARDEN_COM" || fail "PMWARDEN.COM is not in the root of the partition"

# What a person gets wrong, refused in one line with the image unchanged: an image where the
# call could never work, an offset in sectors, an image of another format, a read-only one.
refused() {  # EXPECTED-WORDS ARGUMENT...
  words=$1
  shift
  image=$(for last; do :; done; echo "$last")
  [ -f "$image" ] && cp "$image" "$work/before.img"
  out=$(install "$@" 2>&1) && fail "$*: not refused"
  case $out in *"$words"*) ;; *) fail "$*: said \"$out\"" ;; esac
  [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "$*: more than one line: $out"
  [ ! -f "$image" ] || cmp -s "$image" "$work/before.img" || fail "$*: the image was changed"
}
autoexec disk 'PATH C:\\DOS\r\n'
refused "no line of AUTOEXEC.BAT in $work/case.img starts Windows" "$work/case.img"
autoexec floppy -
refused "add the line that starts it (such as C:\\WINDOWS\\WIN)" "$work/case.img"
autoexec floppy 'REM\r\n\032WIN\r\n'
refused "starts Windows" "$work/case.img"  # COMMAND.COM reads nothing after the end-of-file byte
cp "$work/floppy-bare.img" "$work/case.img"
refused "holds no \\WINDOWS\\PROGMAN.INI" "$work/case.img"
mmd -i "$work/case.img" ::WIN31
mcopy -i "$work/case.img" "$work/progman.ini" ::WIN31/PROGMAN.INI
mcopy -i "$work/case.img" "$work/progman.ini" ::WIN31/WIN.COM
refused "a WIN.COM in \\WIN31: PMWARDEN.COM only ever reads \\WINDOWS\\PROGMAN.INI" "$work/case.img"
autoexec disk 'WIN\r\n'
refused "starts at byte 32256" "$work/case.img" 63
printf 'QFI\373\000\000\000\003' >"$work/qcow.img"
refused "qemu-img convert -O raw" "$work/qcow.img"
printf 'KDMV' >"$work/vmdk.img"
refused "a vmdk image" "$work/vmdk.img"
cp "$work/floppy.img" "$work/locked.img"
chmod 444 "$work/locked.img"
[ "$(id -u)" -eq 0 ] || refused "cannot be written" "$work/locked.img"
echo "install into images: $failures failures"
[ "$failures" -eq 0 ]
