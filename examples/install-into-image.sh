#!/bin/sh
# Installs PMWARDEN.COM into the FAT disk image of an emulated PC (86Box, PCem, QEMU, DOSBox's
# IMGMOUNT) and calls it from AUTOEXEC.BAT before Windows starts, so that the machine locks
# itself at every boot. Run it again and nothing is added twice; --remove takes the call out.
# Usage: install-into-image.sh [--remove] IMAGE [OFFSET]
# OFFSET is the byte offset of the FAT file system in IMAGE; without it, the first FAT
# partition of the image's MBR partition table is taken, or the whole image when it has no
# partition table. PMWARDEN_COM names PMWARDEN.COM (default: the one installed beside this
# script, in share/pmwarden).
# The image must hold \WINDOWS\PROGMAN.INI, the only file PMWARDEN.COM reads, and an
# AUTOEXEC.BAT with a line that starts Windows (WIN, C:\WINDOWS\WIN.COM /3, CALL WIN, LH WIN,
# IF ... WIN and the like): the call goes just before the first such line, as \PMWARDEN.COM, so
# that it runs from whichever drive the PC boots, floppy or hard disk. Anything else is
# refused in one line, with nothing changed.
# Needs mtools.
set -eu
remove=""
if [ "${1:-}" = --remove ]; then
  remove=1
  shift
fi
if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -f "$1" ]; then
  echo "usage: install-into-image.sh [--remove] IMAGE [OFFSET]" >&2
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
com=${PMWARDEN_COM:-$(dirname "$0")/PMWARDEN.COM}
if [ -z "$remove" ] && [ ! -f "$com" ]; then
  echo "install-into-image.sh: no PMWARDEN.COM at $com (set PMWARDEN_COM)" >&2
  exit 2
fi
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

refuse() {
  echo "install-into-image.sh: $*; nothing was changed" >&2
  exit 1
}
if [ -z "$remove" ] && ! mdir -b -i "$fat" ::WINDOWS/PROGMAN.INI >/dev/null 2>&1; then
  elsewhere=$(mdir -/ -b -a -i "$fat" :: 2>/dev/null | grep -i -m 1 '/WIN\.COM$' |
    sed 's|^::||; s|/[^/]*$||; s|/|\\|g')
  if [ -n "$elsewhere" ]; then
    refuse "$image holds no \\WINDOWS\\PROGMAN.INI, but a WIN.COM in $elsewhere: PMWARDEN.COM" \
      "only ever reads \\WINDOWS\\PROGMAN.INI of the drive it runs on, so it would fail at" \
      "every boot; install Windows in \\WINDOWS"
  fi
  refuse "$image holds no \\WINDOWS\\PROGMAN.INI, the file PMWARDEN.COM locks"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mcopy -n -i "$fat" ::AUTOEXEC.BAT "$work/old" 2>/dev/null || : >"$work/old"
# The new AUTOEXEC.BAT: every call this script made (\PMWARDEN.COM, or C:\PMWARDEN.COM from
# older versions) taken out and, unless removing, one put back just before the first line
# that starts Windows. Nothing after an end-of-file byte counts: COMMAND.COM reads no further.
# The first line of work/what says what was done: "windows N TEXT" (the call goes before line
# N, TEXT), "none" (no line starts Windows) or "removed COUNT".
REMOVE=$remove awk -v what="$work/what" '
  BEGIN { remove = ENVIRON["REMOVE"] != ""; ended = 0; after_end = 0; placed = 0; removed = 0 }
  { text = $0; sub(/\r$/, "", text) }
  text ~ /\032/ { ended = 1 }
  !ended && toupper(text) ~ /^[ \t]*@?([A-Z]:)?\\PMWARDEN(\.COM)?[ \t]*$/ { removed++; next }
  # The program the line starts, upper-cased: after "@", the conditions of IF, and CALL, LH or
  # LOADHIGH with their switches.
  {
    word = toupper(text)
    sub(/^[ \t]*@?[ \t]*/, "", word)
    for (;;) {
      if (word ~ /^IF[ \t]/) {
        sub(/^IF[ \t]+(NOT[ \t]+)?/, "", word)
        if (word ~ /^(ERRORLEVEL|EXIST)[ \t]/) {
          sub(/^[A-Z]+[ \t]+[^ \t]+[ \t]*/, "", word)
        } else if (index(word, "==") > 0) {
          word = substr(word, index(word, "==") + 2)
          sub(/^[ \t]*[^ \t]*[ \t]*/, "", word)
        } else {
          word = ""
        }
      } else if (word ~ /^(CALL|LH|LOADHIGH)[ \t]/) {
        sub(/^[A-Z]+[ \t]+/, "", word)
        while (word ~ /^\//) sub(/^[^ \t]*[ \t]*/, "", word)
      } else {
        break
      }
    }
    sub(/[ \t\/,;=].*/, "", word)
  }
  !ended && !remove && !placed && word ~ /^([A-Z]:)?([^ \t]*\\)?WIN(\.COM)?$/ {
    print "\\PMWARDEN.COM\r"
    placed = 1
    printf "windows %d %s\n", NR - removed, text >what
  }
  !ended { print text "\r" }
  # What follows an end-of-file byte stays as it was, but for CR LF line ends.
  ended { printf "%s%s", after_end++ ? "\n" : "", text }
  END {
    if (remove) print "removed " removed >what
    else if (!placed) print "none" >what
  }' "$work/old" >"$work/new"
read -r outcome number windows <"$work/what"
if [ -n "$remove" ]; then
  if [ "$number" -eq 0 ]; then
    echo "install-into-image.sh: AUTOEXEC.BAT of $image does not call \\PMWARDEN.COM; nothing changed"
    exit 0
  fi
  mcopy -o -i "$fat" "$work/new" ::AUTOEXEC.BAT
  echo "install-into-image.sh: the call of \\PMWARDEN.COM taken out of AUTOEXEC.BAT of $image;" \
    "the next boot starts Windows without it, with PROGMAN.INI as the last run left it" \
    "(PMWARDEN.COM stays in the root: mdel -i '$fat' ::PMWARDEN.COM deletes it)"
  exit 0
fi
if [ "$outcome" = none ]; then
  refuse "no line of AUTOEXEC.BAT in $image starts Windows, so nothing would call PMWARDEN.COM" \
    "before it; add the line that starts it (such as C:\\WINDOWS\\WIN) to AUTOEXEC.BAT, then" \
    "run this again"
fi
mcopy -o -i "$fat" "$com" ::PMWARDEN.COM
if cmp -s "$work/old" "$work/new"; then
  echo "install-into-image.sh: AUTOEXEC.BAT of $image calls \\PMWARDEN.COM before \"$windows\"" \
    "already; PMWARDEN.COM updated"
  exit 0
fi
mcopy -o -i "$fat" "$work/new" ::AUTOEXEC.BAT
echo "install-into-image.sh: PMWARDEN.COM installed in the root of $image (FAT at byte $offset);" \
  "at the next boot line $number of AUTOEXEC.BAT runs \\PMWARDEN.COM, just before \"$windows\"," \
  "and it locks \\WINDOWS\\PROGMAN.INI unless Ctrl or Alt is held during its dots"
