#!/bin/bash
# PMWARDEN.COM under a real DOS kernel: FreeDOS booted headless by QEMU, once with kernel 2042
# and FreeCOM 0.84-pre2 and once with kernel 2040 and FreeCOM 0.82pl3. On each:
# - the shared outcome table and the other cases of dosbox_test.sh end as the host build ends
#   them: the same settings file byte for byte (for the table's cases, also the file the
#   table expects), the same output, the same exit code; a file the table leaves untouched is
#   not rewritten either (its date and its archive bit stay);
# - Ctrl held, and Alt held, on QEMU's keyboard while the dots run unlock;
# - without PMWARDEN_WINDOW_MS the dots take about two seconds (the figure is printed);
# - failures end with exit code 255, the report after the dots and the file unchanged, with
#   nothing left behind: no settings file, no WINDOWS folder, a read-only file, a
#   write-protected floppy, a lock on a full disk, a lock in a full folder on a full disk
#   (Disk full, not a device failure); unlocks on both full disks go in place and are exact;
# - a hidden and system file keeps both attributes through a lock and is marked changed;
# - PMWARDEN /? writes its usage and ends with 0, the file not even rewritten;
# - power cuts (freedos_cuts.sh): a lock cut after each of its disk writes, one of them between
#   the two renames, and the next boot's run finding the file whole; an unlock and a lock in
#   place cut likewise, each state whole or the one FreeDOS's order within a commit leaves.
# The cases of a drive share its \WINDOWS folder: each has its settings file there as
# NAME.INI, renamed PROGMAN.INI for its run and NAME.OUT after it; outputs go to A:\OUT and
# are read back with mtools after the boot, with the files and their attributes. On COM1 the
# guest gives the exit codes and says when a key is to be pressed or released and when it is
# done; the keys and the end go to QEMU over QMP.
# QEMU runs without KVM, as in CI: a boot takes about a second anyway, and under a nested KVM
# the BIOS cannot read the boot floppy. Skipped (exit 77) without QEMU, mtools, perl or the
# FreeDOS files, or where QEMU cannot start.
# Usage: freedos_test.sh PMWARDEN.COM HELPERS pmwarden OUTCOMES FREEDOS
#   HELPERS: the folder with SETSHIFT.COM and TICKS.COM
#   FREEDOS: the folder with BOOTSECT.BIN, KERNEL.SYS, COMMAND.COM and fd11/ (SOURCES.md there),
#   ../shared/freedos beside the project; the project keeps no FreeDOS file
set -u
com=$1
helpers=$2
host=$3
cases=$4
freedos=$5
for tool in qemu-system-i386 mkfs.fat fsck.fat mmd mcopy mattrib mdir mshowfat perl; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
[ -d "$freedos" ] || { echo "skipped: no FreeDOS folder at $freedos"; exit 77; }
for file in BOOTSECT.BIN KERNEL.SYS COMMAND.COM fd11/KERNEL.SYS fd11/COMMAND.COM; do
  [ -f "$freedos/$file" ] || { echo "skipped: no FreeDOS files in $freedos ($file is missing)"; exit 77; }
done
# Whether QEMU starts here at all: the only case the boots below skip for.
if ! echo quit | timeout 30 qemu-system-i386 -machine none -nodefaults -display none \
  -monitor stdio >/dev/null 2>"${TMPDIR:-/tmp}/freedos-qemu.$$"; then
  echo "skipped: QEMU does not start here: $(tail -3 "${TMPDIR:-/tmp}/freedos-qemu.$$")"
  rm -f "${TMPDIR:-/tmp}/freedos-qemu.$$"
  exit 77
fi
rm -f "${TMPDIR:-/tmp}/freedos-qemu.$$"

work=$(mktemp -d)
qemu=
pids=()
# Each kernel's shell ends its QEMU; this one ends those shells.
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT
export MTOOLS_SKIP_CHECK=1
failures=0
label=
fail() { echo "FAIL: ${label:+$label: }$*"; failures=$((failures + 1)); }
dots=$(printf '%040d' 0 | tr 0 .)

# The cases. case_ NAME DRIVE SHIFT CONTENT: CONTENT (printf format; "-" for no settings file)
# as DRIVE:\WINDOWS\NAME.INI, run with SHIFT in the BIOS shift byte (set by SETSHIFT, or for
# CTRL and ALT by the key held). The host build runs it on a drive of its own, with the same
# shift state, for the reference.
names=()
declare -A drive_of shift_of report
case_() {
  local name=$1 shift_state=$3 content=$4
  names+=("$name")
  drive_of[$name]=$2
  shift_of[$name]=$shift_state
  mkdir -p "$work/host/$name/WINDOWS" "$work/in"
  [ "$content" = - ] && return
  printf "$content" >"$work/in/$name"
  touch -d '2001-02-03 04:05:06' "$work/in/$name"
  cp "$work/in/$name" "$work/host/$name/WINDOWS/PROGMAN.INI"
  printf "\\$(printf '%03o' "$shift_state")" >"$work/host/$name.keys"
  PMWARDEN_DRIVE="$work/host/$name" PMWARDEN_KEYS="$work/host/$name.keys" PMWARDEN_WINDOW_MS=0 \
    "$host" </dev/null >"$work/host/$name.out" 2>/dev/null
  echo $? >"$work/host/$name.rc"
}
# A case whose expected end is a failure: the report after the dots, exit code 255.
fails_with() { report[$1]=$2; }
# The file of a run that failed, or that the table leaves untouched: as it was, not rewritten.
untouched() { cp "$work/in/$1" "$work/expected/$1"; }

# The shared outcome cases, as T01, T02, ..., each with the table's expected file; then the
# further cases of dosbox_test.sh, all on drive C.
. "$(dirname "$0")/outcome_table.sh"
mkdir -p "$work/expected"
lock_block "$host" "$work"
declare -A table_name
declare -A same
table_case() {  # NAME TITLE SHIFT BEFORE AFTER
  table_name[$1]=$2
  case_ "$1" C "$3" "$4"
  if [ "$5" = = ]; then
    untouched "$1"
    same[$1]=1
  else
    printf "$5" >"$work/expected/$1"
  fi
}
each_outcome "$cases" table_case
case_ C21 C 0 "$(head -c 600 /dev/zero | tr '\0' x)\r\n$(head -c 500 /dev/zero | tr '\0' y)"
case_ C22 C 0 "$(head -c 511 /dev/zero | tr '\0' a)\r\nB"
case_ C23 C 0 "$(head -c 29120 /dev/zero | tr '\0' q)"
case_ C24 C 0 "$(for i in $(seq 501); do printf 'k\\r\\n'; done)"
case_ C25 C 0 "$(for i in $(seq 476); do printf '%0120d\\r\\n' 0; done)"
case_ C26 C 0 -
fails_with C26 "File not found in module PMWARDEN at address 1E5C:00A7"
case_ C27 A 0 -  # the boot floppy has no WINDOWS folder
fails_with C27 "Path not found in module PMWARDEN at address 1E5C:00A7"

# A settings file of about 20 KB, unlocked and locked (in printf format).
unlocked='[Groups]\r\n'
for i in $(seq 200); do unlocked+=$(printf 'Group%d=C:\\\\WINDOWS\\\\%080d.GRP\\r\\n' "$i" 0); done
mkdir -p "$work/big/WINDOWS"
printf "$unlocked" >"$work/big/WINDOWS/PROGMAN.INI"
PMWARDEN_DRIVE="$work/big" PMWARDEN_KEYS=none PMWARDEN_WINDOW_MS=0 "$host" >/dev/null 2>&1 ||
  { echo "FAIL: the host build could not lock the big file"; exit 1; }
locked=$(sed -z 's/\\/\\\\/g; s/\r/\\r/g; s/\n/\\n/g' "$work/big/WINDOWS/PROGMAN.INI")

# Read-only (ATTRIB +R): refused when it is opened for the rewrite.
case_ RDONLY C 0 "$unlocked"
fails_with RDONLY "Path/File access error in module PMWARDEN at address 1E5C:0187"
untouched RDONLY
# Hidden and system: a lock keeps both and marks the file changed.
case_ ATTRS C 0 "$unlocked"
# PMWARDEN /?: the usage, nothing read or written (checked on its own below).
case_ USAGE C 0 "$unlocked"  # a run that went on would lock it
untouched USAGE
# Keys held on QEMU's keyboard through a window of 3 s, and the default window between them
# (a lock: it also shows that Ctrl was released).
case_ CTRL C 4 "$locked"
case_ WINDOW C 0 '[Groups]\r\nGroup1=C:\\WINDOWS\\MAIN.GRP\r\n'
case_ ALT C 8 "$locked"
# A write-protected floppy.
case_ WPROT B 0 "$unlocked"
fails_with WPROT "Permission denied in module PMWARDEN at address 1E5C:"
untouched WPROT
# A full disk: less room than a second copy of the file. A lock fails whole; an unlock, with
# Ctrl held, goes in place.
case_ FDLOCK D 0 "$unlocked"
fails_with FDLOCK "Disk full in module PMWARDEN at address 1E5C:"
untouched FDLOCK
case_ FDUNLK D 4 "$locked"
# A full folder on a full disk: \WINDOWS has no free entry and the disk no free cluster for
# another. A lock's replacement finds no entry, and the folder cannot grow: Disk full, not a
# device failure; an unlock goes in place.
case_ FFLOCK E 0 "$unlocked"
fails_with FFLOCK "Disk full in module PMWARDEN at address 1E5C:"
untouched FFLOCK
case_ FFUNLK E 4 "$locked"

# The batch, the same on both kernels. The guest's lines on COM1 tell the test what to do
# (KEYDOWN KEY: press it now, while the dots come; KEYUP KEY: release it, then type a space
# for the PAUSE that follows; DONE) and what came out (RC, and the tick counts around the
# default window). run_case NAME [ARGUMENTS]: the lines that run NAME on its drive, its output
# in A:\OUT\NAME.TXT and "RC NAME CODE" on COM1.
batch="$work/AUTOEXEC.BAT"
: >"$batch"
line() { printf '%s\r\n' "$*" >>"$batch"; }
run_case() {
  local name=$1 drive=${drive_of[$1]} args=${2:-} rename=''
  [ -f "$work/in/$name" ] && [ "$drive" != B ] && rename=1
  line "$drive:"
  [ -n "$rename" ] && line "REN $drive:\\WINDOWS\\$name.INI PROGMAN.INI"
  [ "$name" = WINDOW ] && line "A:\\TICKS > COM1"
  line "A:\\PMWARDEN$args > A:\\OUT\\$name.TXT"
  line "IF ERRORLEVEL 255 ECHO RC $name 255 > COM1"
  line "IF NOT ERRORLEVEL 1 ECHO RC $name 0 > COM1"
  [ "$name" = WINDOW ] && line "A:\\TICKS > COM1"
  [ -n "$rename" ] && line "REN $drive:\\WINDOWS\\PROGMAN.INI $name.OUT"
  return 0
}
line "@ECHO OFF"
line "ECHO STARTED > COM1"
line "SET PMWARDEN_WINDOW_MS=0"
for name in "${names[@]}"; do
  case $name in USAGE | CTRL | WINDOW | ALT) continue ;; esac
  line "A:\\SETSHIFT ${shift_of[$name]}"
  run_case "$name"
done
line "A:\\SETSHIFT 0"
run_case USAGE " /?"
line "SET PMWARDEN_WINDOW_MS=3000"
line "ECHO KEYDOWN CTRL > COM1"
run_case CTRL
line "ECHO KEYUP CTRL > COM1"
line "PAUSE > NUL"
line "SET PMWARDEN_WINDOW_MS="
run_case WINDOW
line "SET PMWARDEN_WINDOW_MS=3000"
line "ECHO KEYDOWN ALT > COM1"
run_case ALT
line "ECHO KEYUP ALT > COM1"
line "PAUSE > NUL"
line "ECHO DONE > COM1"

# The disks. Every settings file is dated 2001-02-03 and not marked changed, so that a
# rewrite shows.
floppy() {  # IMAGE: an empty 1.44 MB floppy image
  mkfs.fat -C "$1" 1440 >/dev/null || { fail "mkfs.fat could not make $1"; exit 1; }
}
# The bytes of a partition table entry, in printf format: a sector's cylinder, head and
# sector (16 heads, 63 sectors a track), and a number of 32 bits.
chs() { printf '\\x%02x\\x%02x\\x%02x' $(($1 % 1008 / 63)) $(($1 % 63 + 1 | $1 / 1008 >> 2 & 0xC0)) \
  $(($1 / 1008 & 0xFF)); }
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) \
  $(($1 >> 24 & 255)); }
# hard_disk IMAGE KB: a hard disk image of one FAT12 partition of about KB KB, from sector 63
# to the end of its last cylinder (16 heads, 63 sectors a track, as QEMU reads them back from
# the partition table); mtools reach it as $IMAGE@@32256.
hard_disk() {
  local cylinders=$((($2 * 2 + 63 + 1007) / 1008))
  local sectors=$((cylinders * 1008 - 63))
  rm -f "$1"
  truncate -s $((cylinders * 1008 * 512)) "$1"
  { head -c 446 /dev/zero; printf "\\x00$(chs 63)\\x01$(chs $((62 + sectors)))$(le32 63)$(le32 "$sectors")"
    head -c 48 /dev/zero; printf '\x55\xaa'; } | dd of="$1" conv=notrunc status=none
  mkfs.fat --offset=63 -h 63 -g 16/63 -s 1 "$1" $((sectors / 2)) >/dev/null ||
    { fail "mkfs.fat could not make $1"; exit 1; }
}
# place NAME: the settings file of NAME onto its drive's image, as NAME.INI
place() {
  local name=$1 image=${image_of[${drive_of[$1]}]} target=::WINDOWS/$1.INI
  [ -f "$work/in/$name" ] || return 0
  [ "${drive_of[$name]}" = B ] && target=::WINDOWS/PROGMAN.INI
  mcopy -m -i "$image" "$work/in/$name" "$target" && mattrib -i "$image" -a "$target" ||
    { fail "mtools could not place $name"; exit 1; }
}
free_bytes() { mdir -i "$1" :: | awk '/bytes free/ { gsub(/[^0-9]/, "", $0); print }'; }
# fill IMAGE ROOM: a filler file that leaves ROOM bytes free
fill() {
  local free filler=${1%@@*}.filler
  free=$(free_bytes "$1")
  [[ "$free" =~ ^[0-9]+$ ]] && [ "$free" -ge "$2" ] || { fail "$1: $free bytes free"; exit 1; }
  head -c $((free - $2)) /dev/zero >"$filler"
  mcopy -i "$1" "$filler" ::FILLER.BIN && [ "$(free_bytes "$1")" = "$2" ] ||
    { fail "$1: the filler did not leave $2 bytes free"; exit 1; }
}
declare -A image_of
# disks DIR KERNEL SHELL: the images of one boot in DIR
disks() {
  local dir=$1
  mkdir -p "$dir"
  image_of=([A]="$dir/a.img" [B]="$dir/b.img" [C]="$dir/c.img@@32256" [D]="$dir/d.img@@32256"
    [E]="$dir/e.img@@32256")
  floppy "$dir/a.img"
  dd if="$freedos/BOOTSECT.BIN" of="$dir/a.img" bs=1 count=3 conv=notrunc status=none
  dd if="$freedos/BOOTSECT.BIN" of="$dir/a.img" bs=1 skip=62 seek=62 count=450 conv=notrunc status=none
  mcopy -i "$dir/a.img" "$2" ::KERNEL.SYS && mcopy -i "$dir/a.img" "$3" ::COMMAND.COM &&
    mcopy -i "$dir/a.img" "$batch" ::AUTOEXEC.BAT && mcopy -i "$dir/a.img" "$com" ::PMWARDEN.COM &&
    mcopy -i "$dir/a.img" "$helpers/SETSHIFT.COM" "$helpers/TICKS.COM" :: &&
    mmd -i "$dir/a.img" ::OUT || { fail "mtools could not make the boot floppy"; exit 1; }
  floppy "$dir/b.img"
  hard_disk "$dir/c.img" 1984
  hard_disk "$dir/d.img" 472
  hard_disk "$dir/e.img" 472
  local drive
  for drive in B C D E; do mmd -i "${image_of[$drive]}" ::WINDOWS; done
  for name in "${names[@]}"; do place "$name"; done
  mattrib -i "${image_of[C]}" +r ::WINDOWS/RDONLY.INI
  mattrib -i "${image_of[C]}" +h +s ::WINDOWS/ATTRS.INI
  fill "${image_of[D]}" 4096
  # \WINDOWS of E: one cluster of 16 entries (512 bytes, one sector a cluster), all taken:
  # dot, dot-dot, the two settings files and empty files.
  : >"$dir/empty"
  local i
  for i in $(seq 12); do mcopy -i "${image_of[E]}" "$dir/empty" "::WINDOWS/E$i"; done
  mshowfat -i "${image_of[E]}" ::WINDOWS | grep -q -E '^::/WINDOWS <[0-9]+>$' &&
    [ "$(mdir -a -b -i "${image_of[E]}" ::WINDOWS | grep -c -v '/\.\.\?$')" = 14 ] ||
    { fail "\\WINDOWS of E: is not one full cluster: $(mshowfat -i "${image_of[E]}" ::WINDOWS)"; exit 1; }
  fill "${image_of[E]}" 0
}

# QMP on the test's own socket. qmp COMMAND: sends COMMAND (JSON), prints the answer; false
# when QEMU answers with an error or not at all.
qmp() {
  perl -MIO::Socket::UNIX -e '
    alarm 20;
    my $s = IO::Socket::UNIX->new(Peer => $ARGV[0]) or exit 2;
    sub answer { while (defined(my $l = <$s>)) { return $l if $l =~ /^\{"(return|error)"/ } "" }
    <$s>;
    print $s qq({"execute":"qmp_capabilities"}\n);
    answer();
    print $s "$ARGV[1]\n";
    my $a = answer();
    print $a;
    exit($a =~ /^\{"return"/ ? 0 : 1);' "$socket" "$1"
}
key() {  # true|false QCODE: presses or releases a key
  local event="{\"type\":\"key\",\"data\":{\"down\":$1,\"key\":{\"type\":\"qcode\",\"data\":\"$2\"}}}"
  qmp "{\"execute\":\"input-send-event\",\"arguments\":{\"events\":[$event]}}" >/dev/null ||
    fail "QEMU did not take the key event $1 $2"
}
screen() {  # the text screen of the guest, its rows that are not blank
  qmp '{"execute":"human-monitor-command","arguments":{"command-line":"xp /2000hx 0xb8000"}}' |
    perl -ne 'while (/0x([0-9a-f]{4})/g) { my $c = hex($1) & 255; $t .= $c >= 32 && $c < 127 ? chr $c : " " }
      END { print map { "  $_\n" } grep { /\S/ } unpack "(A80)*", $t }'
}

# boot DIR: boots the images of DIR and serves the guest until it says DONE on COM1, then ends
# QEMU. Its COM1 goes to DIR/serial.txt. False when the guest did not finish.
boot() {
  local dir=$1 serial=$1/serial.txt
  : >"$serial"
  socket=$dir/qmp
  timeout 200 qemu-system-i386 -accel tcg -nodefaults -vga std -display none -m 4 -no-reboot \
    -drive "file=$dir/a.img,if=floppy,index=0,format=raw" \
    -drive "file=$dir/b.img,if=floppy,index=1,format=raw,readonly=on" \
    -drive "file=$dir/c.img,if=ide,index=0,format=raw" \
    -drive "file=$dir/d.img,if=ide,index=1,format=raw" \
    -drive "file=$dir/e.img,if=ide,index=2,format=raw" \
    -boot a -serial "file:$serial" -qmp "unix:$socket,server=on,wait=off" 2>"$dir/qemu.err" &
  qemu=$!
  local limit=150 deadline com piece partial='' said what key
  deadline=$((SECONDS + limit))
  exec {com}<"$serial"
  while kill -0 "$qemu" 2>/dev/null; do
    # Whole lines only: what read gives at the end of the file is the start of one.
    while IFS= read -r -u "$com" piece; do
      said=$partial$piece
      partial=
      read -r what key <<<"${said%$'\r'}"
      case $what in
        KEYDOWN) key true "${key,,}" ;;
        KEYUP)
          key false "${key,,}"
          key true spc
          key false spc
          ;;
        DONE)
          exec {com}<&-
          qmp '{"execute":"quit"}' >/dev/null
          wait "$qemu"
          qemu=
          return 0
          ;;
      esac
    done
    partial+=$piece
    if [ "$SECONDS" -ge "$deadline" ]; then
      fail "the guest did not finish within $limit s; COM1: $(tr -d '\r' <"$serial" | tr '\n' ' ')"
      echo "the screen:"
      screen
      kill "$qemu"
      wait "$qemu"
      qemu=
      exec {com}<&-
      return 1
    fi
    sleep 0.05
  done
  wait "$qemu"
  local code=$?
  qemu=
  exec {com}<&-
  fail "QEMU ended (exit code $code) before the guest finished: $(tail -3 "$dir/qemu.err")"
  return 1
}

# check DIR: the results of the boot in DIR
check() {
  local dir=$1
  mkdir -p "$dir/out" "$dir/ini"
  mcopy -n -i "$dir/a.img" "::OUT/*" "$dir/out/" 2>/dev/null
  tr -d '\r' <"$dir/serial.txt" >"$dir/com1.txt"
  local name image stem got code out expected listed attributes i
  for name in "${names[@]}"; do
    image=${image_of[${drive_of[$name]}]}
    stem=$name.OUT
    [ "${drive_of[$name]}" = B ] && stem=PROGMAN.INI
    [ -f "$work/in/$name" ] && mcopy -n -i "$image" "::WINDOWS/$stem" "$dir/ini/$name" 2>/dev/null
    got=$(awk -v n="$name" '$1 == "RC" && $2 == n { print $3 }' "$dir/com1.txt")
    [ -n "$got" ] || { fail "$name: PMWARDEN.COM did not run, or ended with neither 0 nor 255"; continue; }
    if [ "$name" = USAGE ]; then
      [ "$got" = 0 ] || fail "USAGE: exit code $got, expected 0"
      grep -q PMWARDEN_WINDOW_MS "$dir/out/USAGE.TXT" ||
        fail "USAGE: the output is $(od -c "$dir/out/USAGE.TXT" | head -5)"
    elif [ -n "${report[$name]:-}" ]; then
      [ "$got" = 255 ] || fail "$name: exit code $got, expected 255"
      # A report given up to its colon stands for one at any address.
      out=$(tr -d '\r' <"$dir/out/$name.TXT")
      expected=$dots$'\n'${report[$name]}
      [ "$out" = "$expected" ] || [[ $expected == *: && $out =~ ^"$expected"[0-9A-F]{4}$ ]] ||
        fail "$name: the output is: $out"
    else
      code=$(cat "$work/host/$name.rc")
      [ "$got" = "$code" ] || fail "$name: exit code $got under DOS, $code on the host"
      [ "$(cat "$dir/out/$name.TXT")" = "$(cat "$work/host/$name.out")" ] ||
        fail "$name: the output differs: $(od -c "$dir/out/$name.TXT" | head -5)"
    fi
    [ -f "$work/in/$name" ] || continue
    if [ ! -f "$dir/ini/$name" ]; then
      fail "$name: the settings file is gone"
      continue
    fi
    if [ -z "${report[$name]:-}" ] && [ "$name" != USAGE ]; then
      cmp -s "$dir/ini/$name" "$work/host/$name/WINDOWS/PROGMAN.INI" ||
        fail "$name: the settings file differs from the host build's"
    fi
    if [ -f "$work/expected/$name" ]; then
      cmp -s "$dir/ini/$name" "$work/expected/$name" ||
        fail "$name${table_name[$name]:+ (${table_name[$name]})}: the settings file is not the one expected"
    fi
    # Not rewritten: the date and the archive bit it had.
    if [ -n "${same[$name]:-}" ] || [ -n "${report[$name]:-}" ] || [ "$name" = USAGE ]; then
      listed=$(mdir -a -i "$image" "::WINDOWS/$stem" 2>/dev/null | grep -c ' 2001-02-03 ')
      attributes=$(mattrib -i "$image" "::WINDOWS/$stem" | sed 's/::.*//' | tr -d ' ')
      [ "$listed" = 1 ] && [[ $attributes != *A* ]] || fail "$name: the settings file was rewritten:" \
        "$(mdir -a -i "$image" "::WINDOWS/$stem" | grep -i "${stem%.*}") $attributes"
    fi
  done
  attributes=$(mattrib -i "${image_of[C]}" ::WINDOWS/ATTRS.OUT | sed 's/::.*//' | tr -d ' ')
  [ "$attributes" = ASH ] || fail "ATTRS: the attributes after the lock are $attributes, not A, S and H"
  mdir -i "${image_of[A]}" ::WINDOWS >/dev/null 2>&1 && fail "C27: a WINDOWS folder was made"
  # Nothing left behind: each folder holds the files it was given, under their new names.
  local drive expected
  for drive in C D E; do
    expected=$(for name in "${names[@]}"; do
      [ "${drive_of[$name]}" = "$drive" ] && [ -f "$work/in/$name" ] && echo "$name.OUT"
    done
    [ "$drive" = E ] && for i in $(seq 12); do echo "E$i"; done)
    listed=$(mdir -a -b -i "${image_of[$drive]}" ::WINDOWS | sed 's|.*/||' | grep -v -x -F -e . -e ..)
    [ "$(sort <<<"$listed")" = "$(sort <<<"$expected")" ] || fail "$drive:\\WINDOWS holds, or lacks:" \
      "$(comm -3 <(sort <<<"$listed") <(sort <<<"$expected") | tr -d '\t' | tr '\n' ' ')"
  done
  # The default window: about 2 s (36 ticks), with the run around it, taken generously.
  local took='' ticks
  mapfile -t ticks < <(grep -x -E '[0-9A-F]{8}' "$dir/com1.txt")
  [ "${#ticks[@]}" = 2 ] && took=$((16#${ticks[1]} - 16#${ticks[0]}))
  if [ -z "$took" ]; then
    fail "WINDOW: the tick counts on COM1 are: ${ticks[*]}"
  else
    echo "$label: the run with the default window took $took ticks" \
      "($(awk -v t="$took" 'BEGIN { printf "%.2f", t / 18.2 }') s)"
    [ "$took" -ge 27 ] && [ "$took" -le 64 ] || fail "WINDOW: $took ticks, expected 27 to 64 (1.5 to 3.5 s)"
  fi
}

# The power cuts: cut_sweep and inplace_sweep.
. "$(dirname "$0")/freedos_cuts.sh"

# Both kernels at once, each in a shell of its own with its own QEMU; their reports in turn.
# Each kernel takes every cut of the replacement, and one of the two in-place sweeps, so that
# the two take about as long.
start=$SECONDS
for kernel in 2042:.:UNLOCK 2040:fd11:LOCK; do
  inplace=${kernel##*:}
  kernel=${kernel%:*}
  (
    label="kernel ${kernel%%:*}"
    trap '[ -n "$qemu" ] && kill "$qemu" 2>/dev/null; echo "$label: $failures failures"' EXIT
    trap 'exit 143' TERM
    dir=$work/kernel-${kernel%%:*}
    disks "$dir" "$freedos/${kernel#*:}/KERNEL.SYS" "$freedos/${kernel#*:}/COMMAND.COM"
    boot "$dir" && check "$dir"
    cut_sweep "$work/cut-${kernel%%:*}" "$freedos/${kernel#*:}/KERNEL.SYS" "$freedos/${kernel#*:}/COMMAND.COM"
    inplace_sweep "$work/inplace-${kernel%%:*}" "$freedos/${kernel#*:}/KERNEL.SYS" \
      "$freedos/${kernel#*:}/COMMAND.COM" "$inplace"
    [ "$failures" -eq 0 ]
  ) >"$work/kernel-${kernel%%:*}.log" 2>&1 &
  pids+=($!)
done
codes=()
for pid in "${pids[@]}"; do
  wait "$pid"
  codes+=($?)
done
cat "$work/kernel-2042.log" "$work/kernel-2040.log"
echo "both kernels in $((SECONDS - start)) s"
[ "${codes[0]}" = 0 ] && [ "${codes[1]}" = 0 ]
