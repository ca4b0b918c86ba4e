#!/bin/sh
# examples/install-into-image.sh on disk images the test makes: one with an MBR partition
# table whose FAT partition starts at sector 63, and a bare FAT floppy. PMWARDEN.COM lands in
# the root, AUTOEXEC.BAT calls it once, before WIN, and a second run adds nothing.
# Skipped (exit 77) without mtools or mkfs.fat.
# Usage: install_into_image_test.sh SOURCE_DIR PMWARDEN.COM
set -u
top=$1
export PMWARDEN_COM=$2
for tool in mkfs.fat mcopy mtype; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
export MTOOLS_SKIP_CHECK=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }

# A 16 MB disk: an MBR with one FAT16 partition (type 06) from sector 63 on.
mkfs.fat -C "$work/part.img" 16000 >/dev/null
dd if=/dev/zero of="$work/disk.img" bs=512 count=63 2>/dev/null
cat "$work/part.img" >>"$work/disk.img"
sectors=$((16000 * 2))
le32() { printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $((($1 >> 8) & 255)))"; \
  printf "\\$(printf %03o $((($1 >> 16) & 255)))\\$(printf %03o $((($1 >> 24) & 255)))"; }
{ printf '\200\001\001\000\006\376\377\377'; le32 63; le32 "$sectors"; } |
  dd of="$work/disk.img" bs=1 seek=446 conv=notrunc 2>/dev/null
printf '\125\252' | dd of="$work/disk.img" bs=1 seek=510 conv=notrunc 2>/dev/null
printf '@ECHO OFF\r\nPATH C:\\WINDOWS;C:\\DOS\r\nWIN\r\nECHO back\r\n' >"$work/autoexec.bat"
mcopy -i "$work/disk.img@@32256" "$work/autoexec.bat" ::AUTOEXEC.BAT

# A floppy whose AUTOEXEC.BAT starts no WIN and ends in an end-of-file byte, and whose boot
# code happens to look like a partition entry of type 06.
mkfs.fat -C "$work/floppy.img" 1440 >/dev/null
printf '\006' | dd of="$work/floppy.img" bs=1 seek=450 conv=notrunc 2>/dev/null
printf '\001' | dd of="$work/floppy.img" bs=1 seek=454 conv=notrunc 2>/dev/null
printf 'PATH C:\\DOS\r\n\032' >"$work/floppy.bat"
mcopy -i "$work/floppy.img" "$work/floppy.bat" ::AUTOEXEC.BAT

for image in disk floppy; do
  for round in 1 2; do
    "$top/examples/install-into-image.sh" "$work/$image.img" >"$work/out" 2>&1 ||
      fail "$image, run $round: $(cat "$work/out")"
  done
  offset=0
  [ "$image" = disk ] && offset=32256
  mcopy -n -i "$work/$image.img@@$offset" ::PMWARDEN.COM "$work/$image.com" 2>/dev/null
  cmp -s "$work/$image.com" "$PMWARDEN_COM" || fail "$image: PMWARDEN.COM is not in the root"
  autoexec=$(mtype -i "$work/$image.img@@$offset" ::AUTOEXEC.BAT | od -An -c | tr -d ' \n')
  if [ "$image" = disk ]; then
    expected='@ECHOOFF\r\nPATHC:\WINDOWS;C:\DOS\r\nC:\PMWARDEN.COM\r\nWIN\r\nECHOback\r\n'
  else
    expected='PATHC:\DOS\r\nC:\PMWARDEN.COM\r\n032\n'  # od shows the end-of-file byte as 032
  fi
  [ "$autoexec" = "$expected" ] || fail "$image: AUTOEXEC.BAT is $autoexec"
done
# What a person gets wrong: an offset in sectors, an image of another format, a read-only one.
refused() {  # EXPECTED-WORDS ARGUMENT...
  words=$1
  shift
  out=$("$top/examples/install-into-image.sh" "$@" 2>&1) && fail "$*: not refused"
  case $out in *"$words"*) ;; *) fail "$*: said \"$out\"" ;; esac
  [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "$*: more than one line: $out"
}
refused "starts at byte 32256" "$work/disk.img" 63
printf 'QFI\373\000\000\000\003' >"$work/qcow.img"
refused "qemu-img convert -O raw" "$work/qcow.img"
printf 'KDMV' >"$work/vmdk.img"
refused "a vmdk image" "$work/vmdk.img"
cp "$work/floppy.img" "$work/locked.img"
chmod 444 "$work/locked.img"
[ "$(id -u)" -eq 0 ] || refused "cannot be written" "$work/locked.img"
echo "install into images: $failures failures"
[ "$failures" -eq 0 ]
