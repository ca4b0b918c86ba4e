#!/bin/bash
# examples/install-into-image.sh, then a real boot: FreeDOS under QEMU boots from a floppy
# image and goes on to a hard disk image, both with \WINDOWS\PROGMAN.INI unlocked, a stand-in
# WIN.COM and an AUTOEXEC.BAT that starts it in one of the usual forms (IF on a setting on the
# floppy, CALL with a switch on the hard disk, after a CD). The installer puts \PMWARDEN.COM
# into each; at the boot it must run on the drive it was installed on, before Windows: a copy
# of PROGMAN.INI taken right after Windows is locked, and Windows ran.
# Skipped (exit 77) without QEMU, mtools or the FreeDOS files (../shared/freedos beside the
# project), or where QEMU cannot start.
# Usage: install_into_image_freedos_test.sh SOURCE_DIR PMWARDEN.COM WIN.COM pmwarden
set -u
top=$1
export PMWARDEN_COM=$2
win=$3
host=$4
freedos=$top/../shared/freedos
for tool in qemu-system-i386 mkfs.fat mmd mcopy; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
for file in BOOTSECT.BIN KERNEL.SYS COMMAND.COM; do
  [ -f "$freedos/$file" ] || { echo "skipped: no FreeDOS files in $freedos ($file is missing)"; exit 77; }
done
if ! echo quit | timeout 30 qemu-system-i386 -machine none -nodefaults -display none \
  -monitor stdio >/dev/null 2>&1; then
  echo "skipped: QEMU does not start here"
  exit 77
fi
work=$(mktemp -d)
qemu=
trap '[ -n "$qemu" ] && kill "$qemu" 2>/dev/null; rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# What a lock makes of the settings file, by the host build.
mkdir -p "$work/host/WINDOWS"
printf '[Groups]\r\nGroup1=C:\\WINDOWS\\MAIN.GRP\r\n' >"$work/progman.ini"
cp "$work/progman.ini" "$work/host/WINDOWS/PROGMAN.INI"
env -u PMWARDEN_COM "$host" -q --lock "$work/host" >/dev/null || { echo "FAIL: the host build could not lock"; exit 1; }

# windows IMAGE AUTOEXEC: \WINDOWS with the settings file and the stand-in WIN.COM, and
# AUTOEXEC.BAT (printf format), on the FAT at IMAGE.
windows() {
  mmd -i "$1" ::WINDOWS && mcopy -i "$1" "$work/progman.ini" ::WINDOWS/PROGMAN.INI &&
    mcopy -i "$1" "$win" ::WINDOWS/WIN.COM || { fail "mtools could not fill $1"; exit 1; }
  printf "$2" >"$work/autoexec.bat"
  mcopy -i "$1" "$work/autoexec.bat" ::AUTOEXEC.BAT
}
# The boot floppy: after its own Windows line it goes on to the hard disk's AUTOEXEC.BAT, with
# C: current as a boot from the hard disk would have it.
mkfs.fat -C "$work/a.img" 1440 >/dev/null
dd if="$freedos/BOOTSECT.BIN" of="$work/a.img" bs=1 count=3 conv=notrunc status=none
dd if="$freedos/BOOTSECT.BIN" of="$work/a.img" bs=1 skip=62 seek=62 count=450 conv=notrunc status=none
mcopy -i "$work/a.img" "$freedos/KERNEL.SYS" "$freedos/COMMAND.COM" :: ||
  { fail "mtools could not make the boot floppy"; exit 1; }
windows "$work/a.img" '@ECHO OFF\r\nSET PMWARDEN_WINDOW_MS=0\r\nSET CONFIG=WIN\r\nIF "%%CONFIG%%"=="WIN" \\WINDOWS\\WIN\r\nCOPY \\WINDOWS\\PROGMAN.INI \\AFTER.INI > NUL\r\nC:\r\nCALL C:\\AUTOEXEC.BAT\r\n'
# The hard disk: 8 cylinders of 16 heads and 63 sectors, one FAT partition from sector 63 to
# the end.
truncate -s $((8 * 1008 * 512)) "$work/c.img"
{ head -c 446 /dev/zero; printf '\x00\x01\x01\x00\x06\x0f\x3f\x07\x3f\x00\x00\x00\x41\x1f\x00\x00'
  head -c 48 /dev/zero; printf '\x55\xaa'; } | dd of="$work/c.img" conv=notrunc status=none
mkfs.fat --offset=63 -h 63 -g 16/63 "$work/c.img" 4000 >/dev/null ||
  { fail "mkfs.fat could not make the hard disk"; exit 1; }
windows "$work/c.img@@32256" '@ECHO OFF\r\nCD \\WINDOWS\r\nCALL C:\\WINDOWS\\WIN.COM /3\r\nCOPY \\WINDOWS\\PROGMAN.INI \\AFTER.INI > NUL\r\nECHO DONE > COM1\r\n'

for image in "$work/a.img" "$work/c.img@@32256"; do
  out=$("$top/examples/install-into-image.sh" "${image%@@*}" 2>&1) || fail "install: $out"
done

serial=$work/serial.txt
: >"$serial"
timeout 120 qemu-system-i386 -accel tcg -nodefaults -vga std -display none -m 4 -no-reboot \
  -drive "file=$work/a.img,if=floppy,index=0,format=raw" \
  -drive "file=$work/c.img,if=ide,index=0,format=raw" \
  -boot a -serial "file:$serial" 2>"$work/qemu.err" &
qemu=$!
for _ in $(seq 1100); do
  grep -q DONE "$serial" && break
  kill -0 "$qemu" 2>/dev/null || break
  sleep 0.1
done
grep -q DONE "$serial" || fail "the boot did not reach the end of C:\\AUTOEXEC.BAT: $(tail -3 "$work/qemu.err")"
kill "$qemu" 2>/dev/null
wait "$qemu" 2>/dev/null
qemu=

for image in "$work/a.img" "$work/c.img@@32256"; do
  drive=A: ran=::RAN.TXT
  [ "$image" = "$work/a.img" ] || drive=C: ran=::WINDOWS/RAN.TXT
  mcopy -n -i "$image" ::AFTER.INI "$work/after" 2>/dev/null || { fail "$drive: no AFTER.INI"; continue; }
  cmp -s "$work/after" "$work/host/WINDOWS/PROGMAN.INI" ||
    fail "$drive: PROGMAN.INI right after Windows was not locked: $(od -c "$work/after" | head -3)"
  mdir -b -i "$image" "$ran" >/dev/null 2>&1 || fail "$drive: Windows did not run"
done
echo "install into images under FreeDOS: $failures failures"
[ "$failures" -eq 0 ]
