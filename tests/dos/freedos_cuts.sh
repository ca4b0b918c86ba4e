# Sourced by freedos_test.sh, after its disks and boots are defined: PMWARDEN.COM through power
# cuts under FreeDOS, a cut after each write of a run.

# A power cut in the replacement: a lock of C:\WINDOWS\PROGMAN.INI under QEMU, its disk ended
# after the k-th write for k = 1, 2, ... (blkdebug fails the k-th write and QEMU stops on it, so
# the image holds exactly the writes before it); then the cut disks, four a boot as C: to F:,
# each given one more run, which must find the settings file whole and leave it locked as the
# host build does, with nothing else left in \WINDOWS. One of the cuts falls between the two
# renames. fsck.fat finds nothing to mend but what FreeDOS's removal of the old file leaves
# when it is cut between its folder write and its FATs: a lost cluster, or FATs that differ.
cut_content='[Groups]\r\nGroup1=C:\\WINDOWS\\MAIN.GRP\r\nGroup2=C:\\WINDOWS\\ACCESSOR.GRP\r\n'
mkdir -p "$work/cut-host/WINDOWS"
printf "$cut_content" >"$work/cut-in.ini"
cp "$work/cut-in.ini" "$work/cut-host/WINDOWS/PROGMAN.INI"
PMWARDEN_DRIVE="$work/cut-host" PMWARDEN_KEYS=none PMWARDEN_WINDOW_MS=0 "$host" >/dev/null 2>&1 ||
  { echo "FAIL: the host build could not lock the file of the cuts"; exit 1; }
# cut_batch DRIVE...: an AUTOEXEC.BAT that locks the settings file of each DRIVE in turn
cut_batch() {
  local drive
  printf '%s\r\n' "@ECHO OFF" "SET PMWARDEN_WINDOW_MS=0" "A:\\SETSHIFT 0"
  for drive in "$@"; do
    printf '%s\r\n' "$drive:" "A:\\PMWARDEN > NUL" "IF ERRORLEVEL 255 ECHO RC $drive 255 > COM1" \
      "IF NOT ERRORLEVEL 1 ECHO RC $drive 0 > COM1"
  done
  printf '%s\r\n' "ECHO DONE > COM1"
}
# cut_boot DIR K|- IMAGE...: boots DIR/a.img with the IMAGEs as the hard disks, the K-th write
# to the first one failed and QEMU stopped there unless K is -. Prints "done" when the guest
# finished, "cut" when QEMU stopped on the write, and nothing when neither came in time.
cut_boot() {
  local dir=$1 k=$2 i status drives=() index=0 image
  shift 2
  for image in "$@"; do
    drives+=(-drive "file=$image,if=ide,index=$index,format=raw")
    index=$((index + 1))
  done
  if [ "$k" != - ]; then
    for ((i = 1; i < k; i++)); do
      printf '[set-state]\nstate = "%d"\nevent = "write_aio"\nnew_state = "%d"\n\n' "$i" $((i + 1))
    done >"$dir/rules.conf"
    printf '[inject-error]\nstate = "%d"\nevent = "write_aio"\nerrno = "5"\n' "$k" >>"$dir/rules.conf"
    drives[1]="file=blkdebug:$dir/rules.conf:$1,werror=stop,if=ide,index=0,format=raw"
  fi
  : >"$dir/serial.txt"
  socket=$dir/qmp
  timeout 200 qemu-system-i386 -accel tcg -nodefaults -vga std -display none -m 4 -no-reboot \
    -drive "file=$dir/a.img,if=floppy,index=0,format=raw" "${drives[@]}" \
    -boot a -serial "file:$dir/serial.txt" -qmp "unix:$socket,server=on,wait=off" 2>"$dir/qemu.err" &
  qemu=$!
  local deadline=$((SECONDS + 150))
  while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$qemu" 2>/dev/null; do
    sleep 0.1
    if grep -q DONE "$dir/serial.txt"; then
      echo done
      break
    fi
    status=$(qmp '{"execute":"query-status"}' 2>/dev/null)
    if [[ $status == *'"io-error"'* ]]; then
      echo cut
      break
    fi
  done
  qmp '{"execute":"quit"}' >/dev/null 2>&1 || kill "$qemu" 2>/dev/null
  wait "$qemu" 2>/dev/null
  qemu=
}
# cut_disks DIR KERNEL SHELL SETTINGS: the boot floppy DIR/a.img, with the kernel, the shell,
# DIR/AUTOEXEC.BAT, PMWARDEN.COM and SETSHIFT.COM, and the hard disk DIR/start.img whose
# \WINDOWS\PROGMAN.INI is SETTINGS; fails where mtools cannot make them.
cut_disks() {
  floppy "$1/a.img"
  dd if="$freedos/BOOTSECT.BIN" of="$1/a.img" bs=1 count=3 conv=notrunc status=none
  dd if="$freedos/BOOTSECT.BIN" of="$1/a.img" bs=1 skip=62 seek=62 count=450 conv=notrunc status=none
  mcopy -i "$1/a.img" "$2" ::KERNEL.SYS && mcopy -i "$1/a.img" "$3" ::COMMAND.COM &&
    mcopy -i "$1/a.img" "$1/AUTOEXEC.BAT" :: && mcopy -i "$1/a.img" "$com" ::PMWARDEN.COM &&
    mcopy -i "$1/a.img" "$helpers/SETSHIFT.COM" :: || return 1
  hard_disk "$1/start.img" 472
  mmd -i "$1/start.img@@32256" ::WINDOWS && mcopy -i "$1/start.img@@32256" "$4" ::WINDOWS/PROGMAN.INI
}
listing() { mdir -a -b -i "$1@@32256" ::WINDOWS 2>/dev/null | sed 's|.*/||' | sort | tr '\n' ' '; }
# cut_sweep DIR KERNEL SHELL
cut_sweep() {
  local dir=$1 k ended between=0 cuts=() listed=() first i drive got fsck
  mkdir -p "$dir"
  cut_batch C >"$dir/AUTOEXEC.BAT"
  cut_disks "$dir" "$2" "$3" "$work/cut-in.ini" || { fail "mtools could not make the cut disks"; return; }
  for ((k = 1; k <= 60; k++)); do
    cp "$dir/start.img" "$dir/cut$k.img"
    ended=$(cut_boot "$dir" "$k" "$dir/cut$k.img")
    [ "$ended" = done ] && break
    [ "$ended" = cut ] || {
      fail "cut $k: the guest neither finished nor stopped on the write; COM1: $(tr -d '\r' <"$dir/serial.txt" |
        tr '\n' ' ') QEMU: $(tail -2 "$dir/qemu.err")"
      return
    }
    cuts+=("$dir/cut$k.img")
    listed+=("$(listing "$dir/cut$k.img")")
    [ "${listed[-1]}" = "PMWARDEN.NEW PMWARDEN.OLD " ] && between=$((between + 1))
  done
  [ "$ended" = done ] || fail "the lock had not finished after $((k - 1)) writes"
  local letters=(C D E F)
  for ((first = 0; first < ${#cuts[@]}; first += 4)); do
    local group=("${cuts[@]:first:4}")
    cut_batch "${letters[@]:0:${#group[@]}}" >"$dir/AUTOEXEC.BAT"
    mcopy -o -i "$dir/a.img" "$dir/AUTOEXEC.BAT" :: || { fail "mtools could not write the batch"; return; }
    [ "$(cut_boot "$dir" - "${group[@]}")" = done ] ||
      { fail "the boot after cuts $((first + 1)) to $((first + ${#group[@]})) did not finish"; continue; }
    for ((i = 0; i < ${#group[@]}; i++)); do
      k=$((first + i + 1))
      drive=${letters[i]}
      label_cut="cut $k (\\WINDOWS holding ${listed[k - 1]% })"
      got=$(tr -d '\r' <"$dir/serial.txt" | awk -v d="$drive" '$1 == "RC" && $2 == d { print $3 }')
      [ "$got" = 0 ] || fail "$label_cut: the next run ended with ${got:-nothing}, not 0"
      rm -f "$dir/after.ini"
      mcopy -n -i "${group[i]}@@32256" ::WINDOWS/PROGMAN.INI "$dir/after.ini" 2>/dev/null
      cmp -s "$dir/after.ini" "$work/cut-host/WINDOWS/PROGMAN.INI" ||
        fail "$label_cut: after the next run the settings file is not the locked one"
      [ "$(listing "${group[i]}")" = "PROGMAN.INI " ] ||
        fail "$label_cut: after the next run \\WINDOWS holds $(listing "${group[i]}")"
      dd if="${group[i]}" of="$dir/part.img" bs=512 skip=63 status=none
      fsck=$(fsck.fat -n "$dir/part.img" 2>&1 | grep -v -E '^(fsck\.fat |Checking we can access|'$(
        )'Leaving filesystem unchanged|  Using first FAT|/.*: [0-9]+ files, |$)')
      fsck=$(grep -v -E '^(Reclaimed 1 unused cluster \(512 bytes\)\.|FATs differ but appear to be intact\.)$' \
        <<<"$fsck")
      [ -z "$fsck" ] || fail "$label_cut: fsck.fat after the next run: $fsck"
    done
  done
  echo "$label: a lock cut after each of its ${#cuts[@]} writes, $between of them between the" \
    "renames; each put right by the next run"
  [ "$between" -ge 1 ] || fail "no cut fell between the two renames"
}

# A power cut in place, on a full disk (the replacement gives way to the file): an unlock whose
# restriction lines are near the start, and a lock of a file padded with 1Ah bytes, whose
# block goes over the padding; each disk ended after each of the run's writes as above. Each
# state a cut leaves, once fsck.fat has mended it as it would, must be whole, or the one state
# FreeDOS's order within a commit leaves (inplace_state below, as the README names it: the new
# content followed by old bytes up to the end of a 512-byte cluster).
inplace_groups=$(for i in $(seq 40); do printf 'Group%d=C:\\\\WINDOWS\\\\G%03d.GRP\\r\\n' "$i" "$i"; done)
declare -A inplace_shift=([UNLOCK]=4 [LOCK]=0)
mkdir -p "$work/inplace"
printf "[Alpha]\\r\\n$block$inplace_groups" >"$work/inplace/UNLOCK.in"
{ printf "[Groups]\\r\\n$inplace_groups"; head -c 120 /dev/zero | tr '\0' '\032'; } >"$work/inplace/LOCK.in"
for name in UNLOCK LOCK; do
  mkdir -p "$work/inplace/$name/WINDOWS"
  cp "$work/inplace/$name.in" "$work/inplace/$name/WINDOWS/PROGMAN.INI"
  printf "\\$(printf '%03o' "${inplace_shift[$name]}")" >"$work/inplace/$name.keys"
  PMWARDEN_DRIVE="$work/inplace/$name" PMWARDEN_KEYS="$work/inplace/$name.keys" PMWARDEN_WINDOW_MS=0 \
    "$host" >/dev/null 2>&1 || { echo "FAIL: the host build could not rewrite $name"; exit 1; }
  cp "$work/inplace/$name/WINDOWS/PROGMAN.INI" "$work/inplace/$name.out"
done
[ "$(wc -c <"$work/inplace/LOCK.out")" -le "$(wc -c <"$work/inplace/LOCK.in")" ] ||
  { echo "FAIL: the padded file is too short for its block"; exit 1; }
# inplace_state OLD NEW STATE: whole, stale, cluster or other
inplace_state() {
  perl -e '
    sub slurp { local $/; open my $f, "<:raw", $_[0] or return ""; my $d = <$f>; $d // "" }
    my ($old, $new, $st) = map { slurp($_) } @ARGV;
    sub shared { my ($a, $b) = @_; my $n = 0; $n++ while $n < length $a && $n < length $b &&
      substr($a, $n, 1) eq substr($b, $n, 1); $n }
    sub whole { my ($s) = @_;
      return 1 if $s eq $old || $s eq $new;
      my $k = shared($s, $new);
      for my $end (length $old, length($new) < length($old) ? length($old) - 1 : ()) {
        return 1 if $end >= $k && substr($s, $k) eq substr($old, $k, $end - $k);
      }
      return $k == length $s && $k >= length $old; }
    if (whole($st)) { print "whole"; exit }
    (my $kept = $st) =~ s/[\x00\x1a]+\z//;
    if ($kept ne $st && whole($kept)) { print "stale"; exit }
    my $n = length $st;
    if ($n % 512 == 0 && $n > length $new && $n < length $old && substr($st, 0, length $new) eq $new &&
        substr($st, length $new) eq substr($old, length $new, $n - length $new)) { print "cluster"; exit }
    print "other";' "$@"
}
# inplace_sweep DIR KERNEL SHELL NAME
inplace_sweep() {
  local dir=$1/$4 name=$4 k ended state seen='' image
  mkdir -p "$dir"
  cut_batch C | sed "s/SETSHIFT 0/SETSHIFT ${inplace_shift[$name]}/" >"$dir/AUTOEXEC.BAT"
  cut_disks "$dir" "$2" "$3" "$work/inplace/$name.in" ||
    { fail "mtools could not make the in-place disks"; return; }
  fill "$dir/start.img@@32256" 0
  for ((k = 1; k <= 60; k++)); do
    image=$dir/cut$k.img
    cp "$dir/start.img" "$image"
    ended=$(cut_boot "$dir" "$k" "$image")
    [ "$ended" = done ] && break
    [ "$ended" = cut ] || { fail "$name in place, cut $k: the guest neither finished nor stopped on the write"; return; }
    dd if="$image" of="$dir/part.img" bs=512 skip=63 status=none
    fsck.fat -a "$dir/part.img" >/dev/null 2>&1
    rm -f "$dir/state.ini"
    mcopy -n -i "$dir/part.img" ::WINDOWS/PROGMAN.INI "$dir/state.ini" 2>/dev/null ||
      { fail "$name in place, cut $k: no settings file"; continue; }
    state=$(inplace_state "$work/inplace/$name.in" "$work/inplace/$name.out" "$dir/state.ini")
    seen+=" $state"
    [ "$state" = whole ] || [ "$state" = cluster ] || fail "$name in place, cut $k: the settings file is" \
      "$(wc -c <"$dir/state.ini") bytes, neither whole nor a state the README names:" \
      "$(od -c "$dir/state.ini" | tail -4 | tr -s ' ')"
  done
  [ "$ended" = done ] || fail "the $name in place had not finished after $((k - 1)) writes"
  cmp -s <(mcopy -n -i "$image@@32256" ::WINDOWS/PROGMAN.INI -) "$work/inplace/$name.out" ||
    fail "the $name in place did not end with the host build's file"
  echo "$label: $name in place cut after each of its $((k - 1)) writes:$seen"
}
