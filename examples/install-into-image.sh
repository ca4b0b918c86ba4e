#!/bin/sh
# Installs PMWARDEN.COM into the FAT disk image of an emulated PC (86Box, PCem, QEMU, DOSBox's
# IMGMOUNT) and calls it from AUTOEXEC.BAT before Windows starts, so that the machine locks
# itself at every boot. Run it again and nothing is added twice.
# Usage: install-into-image.sh IMAGE [OFFSET]
# OFFSET is the byte offset of the FAT file system in IMAGE; without it, the first FAT
# partition of the image's MBR partition table is taken, or the whole image when it has no
# partition table. PMWARDEN_COM names PMWARDEN.COM (default: the one installed with pmwarden).
# Needs mtools.
set -eu
if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -f "$1" ]; then
  echo "usage: install-into-image.sh IMAGE [OFFSET]" >&2
  exit 2
fi
image=$1
# Images that are no raw disk: their bytes are not the disk's, and mtools would write garbage.
case $(od -An -c -N 8 "$image" | tr -d ' \n') in
  QFI*) format=qcow2 ;;
  conectix) format=vpc ;;
  KDMV*) format=vmdk ;;
  *) format="" ;;
esac
if [ -z "$format" ] && [ "$(tail -c 512 "$image" | od -An -c -N 8 | tr -d ' \n')" = conectix ]; then
  format=vpc  # a fixed VHD: a raw disk with a footer, but Virtual PC's own
fi
if [ -n "$format" ]; then
  echo "install-into-image.sh: $image is a $format image, not a raw disk; convert it first:" \
    "qemu-img convert -O raw '$image' disk.img" >&2
  exit 2
fi
if [ ! -w "$image" ]; then
  echo "install-into-image.sh: $image cannot be written (it is read-only to you)" >&2
  exit 2
fi
com=${PMWARDEN_COM:-$(dirname "$0")/../../../pmwarden/PMWARDEN.COM}
[ -f "$com" ] || { echo "install-into-image.sh: no PMWARDEN.COM at $com (set PMWARDEN_COM)" >&2; exit 2; }
command -v mcopy >/dev/null || { echo "install-into-image.sh: needs mtools" >&2; exit 2; }

# The bytes of IMAGE from OFFSET on, COUNT of them, as unsigned numbers.
bytes() { od -An -tu1 -j "$1" -N "$2" "$image" | tr -s ' \n' '  '; }

# Whether the boot sector at byte 0 is a FAT file system's own (a jump, then "FAT" in the
# FAT12/16 or the FAT32 field), rather than a partition table.
fat_at_start() {
  set -- $(bytes 0 1)
  [ "${1:-}" = 235 ] || [ "${1:-}" = 233 ] || return 1
  [ "$(od -An -c -j 54 -N 3 "$image" | tr -d ' ')" = FAT ] ||
    [ "$(od -An -c -j 82 -N 3 "$image" | tr -d ' ')" = FAT ]
}

if [ $# -eq 2 ]; then
  case $2 in
    '' | *[!0-9]*) echo "install-into-image.sh: OFFSET must be a number of bytes" >&2; exit 2 ;;
  esac
  offset=$2
  # A partition's start as fdisk shows it is in sectors (63, 2048): no partition starts before
  # byte 32256, nor anywhere but on a sector.
  if [ "$offset" -ne 0 ] && { [ "$((offset % 512))" -ne 0 ] || [ "$offset" -lt 32256 ]; }; then
    echo "install-into-image.sh: OFFSET is in bytes; a partition that starts at sector $offset" \
      "starts at byte $((offset * 512))" >&2
    exit 2
  fi
else
  offset=0
  set -- $(bytes 510 2)
  if ! fat_at_start && [ "${1:-}" = 85 ] && [ "${2:-}" = 170 ]; then
    for entry in 0 1 2 3; do
      set -- $(bytes $((446 + 16 * entry)) 16)
      case $5 in
        1 | 4 | 6 | 11 | 12 | 14)  # FAT12, FAT16, FAT16B, FAT32 (CHS and LBA), FAT16 LBA
          offset=$(((${9} + 256 * ${10} + 65536 * ${11} + 16777216 * ${12}) * 512))
          break ;;
      esac
    done
  fi
fi
export MTOOLS_SKIP_CHECK=1  # images of emulators seldom give the geometry mtools expects
fat="$image@@$offset"
mdir -i "$fat" :: >/dev/null 2>&1 ||
  { echo "install-into-image.sh: no FAT file system at byte $offset of $image" >&2; exit 1; }

mcopy -o -i "$fat" "$com" ::PMWARDEN.COM
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mcopy -n -i "$fat" ::AUTOEXEC.BAT "$work/old" 2>/dev/null || : >"$work/old"
if tr -d '\r' <"$work/old" | grep -q -i -x '[[:space:]]*C:\\PMWARDEN\(\.COM\)\{0,1\}[[:space:]]*'; then
  echo "install-into-image.sh: AUTOEXEC.BAT calls PMWARDEN.COM already; PMWARDEN.COM updated"
  exit 0
fi
# The line goes before the first line that starts Windows, or at the end (before an end-of-file
# byte, after which COMMAND.COM reads nothing).
LINE='C:\PMWARDEN.COM' awk '
  BEGIN { line = ENVIRON["LINE"] }
  { text = $0; sub(/\r$/, "", text) }
  !done && (text ~ /^\032/ ||
            toupper(text) ~ /^[ \t]*@?[ \t]*([A-Z]:)?(\\[^ \t]*\\)?WIN(\.COM)?([ \t]|$)/) {
    print line "\r"; done = 1
  }
  { print text (text ~ /^\032/ ? "" : "\r") }
  END { if (!done) print line "\r" }' "$work/old" >"$work/new"
mcopy -o -i "$fat" "$work/new" ::AUTOEXEC.BAT
echo "install-into-image.sh: PMWARDEN.COM installed at byte $offset of $image, called from AUTOEXEC.BAT"
