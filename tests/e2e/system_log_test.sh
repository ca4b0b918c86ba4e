#!/bin/sh
# The audit trail: what reaches the system log, captured on a /dev/log of the test's own in a
# mount namespace of its own (the machine's log is never touched). A staff unlock as root, a
# lock by the kiosk user with --syslog, a failure and a refusal each leave one line; a run
# that changes nothing leaves none, and so does a run by a user without --syslog; a kiosk
# round that does not start the kiosk logs "kiosk not started" with the reason.
# Needs root, unshare, setpriv and perl; skipped (exit 77) without them.
# Usage: system_log_test.sh SOURCE_DIR PMWARDEN
set -u
top=$1
program=$2
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root (for a /dev/log of its own)"; exit 77; }
for tool in unshare setpriv perl logger; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
if [ "${1:-}" != --inside ]; then
  unshare --mount --propagation private true 2>/dev/null ||
    { echo "skipped: no mount namespace can be made here"; exit 77; }
  # The folder is made and removed out here, where none of the namespace's mounts is seen.
  work=$(mktemp -d)
  unshare --mount --propagation private "$0" --inside "$work" "$@"
  status=$?
  rm -rf "$work"
  exit "$status"
fi
work=$2
top=$3
program=$4
chmod 755 "$work"
# The kiosk user runs copies: the source and build folders may lie where it cannot reach them
# (a clone in a folder of root's own).
cp "$program" "$work/pmwarden" && cp "$top/examples/kiosk-login.sh" "$work/kiosk-login.sh" ||
  { echo "FAIL: the program and the kiosk script could not be copied"; exit 1; }
program=$work/pmwarden
listener=
trap '[ -n "$listener" ] && kill "$listener"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A /dev of the test's own: the devices the runs need, each bound on its own (never the
# machine's /dev as a whole), the disks (a run as root asks who may write the disk its folders
# lie on), and the log's socket, whose every message becomes a line of $work/log.
mkdir "$work/devices"
for device in null zero full random urandom tty $(cd /dev && find . -maxdepth 1 -type b); do
  device=${device#./}
  [ -c "/dev/$device" ] || [ -b "/dev/$device" ] || continue
  : >"$work/devices/$device"
  mount --bind "/dev/$device" "$work/devices/$device"
done
mount -t tmpfs tmpfs /dev
for device in "$work"/devices/*; do
  : >"/dev/${device##*/}"
  mount --bind "$device" "/dev/${device##*/}"
done
: >"$work/log"
perl -MIO::Socket::UNIX -MSocket -e '
  my $socket = IO::Socket::UNIX->new(Type => SOCK_DGRAM, Local => "/dev/log") or die "$!";
  chmod 0666, "/dev/log";
  open(my $log, ">>", $ARGV[0]) or die;
  $log->autoflush(1);
  while (defined $socket->recv(my $message, 8192)) { $message =~ s/\n*$//; print $log "$message\n" }' \
  "$work/log" &
listener=$!
for _ in $(seq 50); do [ -S /dev/log ] && break; sleep 0.1; done
[ -S /dev/log ] || { echo "FAIL: the test's /dev/log was not made"; exit 1; }

# The kiosk's C: folder, the kiosk user's (nobody) as in a kiosk.
mkdir -p "$work/c/WINDOWS"
printf '[Groups]\r\n' >"$work/c/WINDOWS/PROGMAN.INI"
chown -R 65534:65534 "$work/c"
as_kiosk() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
# logged WHAT EXPECTED COMMAND...: runs COMMAND; the log must have gained exactly the one line
# EXPECTED (a pattern for grep -E, after "pmwarden[PID]: "), or none for an empty EXPECTED.
# settle BEFORE EXPECTED: gives the listener time to write what it received: 0.2 s where no
# line is expected, and up to 5 s for the first line past BEFORE where one is.
settle() {
  sleep 0.2
  [ -n "$2" ] || return 0
  for _ in $(seq 48); do
    [ "$(wc -l <"$work/log")" -gt "$1" ] && { sleep 0.2; return 0; }
    sleep 0.1
  done
}
logged() {
  what=$1 expected=$2
  shift 2
  before=$(wc -l <"$work/log")
  "$@" >/dev/null 2>&1
  settle "$before" "$expected"
  new=$(tail -n +$((before + 1)) "$work/log")
  if [ -z "$expected" ]; then
    [ -z "$new" ] || fail "$what: logged $new"
  elif [ "$(printf '%s\n' "$new" | grep -c .)" -ne 1 ] ||
    ! printf '%s\n' "$new" | grep -q -E "$expected"; then
    fail "$what: logged \"$new\", not one line like $expected"
  fi
}
settings=$work/c/WINDOWS/PROGMAN.INI
logged "a lock by the kiosk user with --syslog" "pmwarden\[[0-9]+\]: $settings: locked\$" \
  as_kiosk "$program" --syslog --lock "$work/c"
logged "a lock that changes nothing" "" as_kiosk "$program" --syslog --lock "$work/c"
logged "a staff unlock as root" "pmwarden\[[0-9]+\]: $settings: unlocked\$" \
  "$program" --unlock "$work/c"
logged "a lock by a user without --syslog" "" as_kiosk "$program" --lock "$work/c"
chmod 444 "$settings"
logged "a failure" \
  "pmwarden\[[0-9]+\]: failed: $settings: Permission denied \(Path/File access error in module PMWARDEN at address 1E5C:[0-9A-F]{4}\)\$" \
  as_kiosk "$program" --syslog --unlock "$work/c"
chmod 644 "$settings"
logged "a refusal" "pmwarden\[[0-9]+\]: refused: the drive is $work/nowhere, which is not a folder" \
  as_kiosk "$program" --syslog --lock "$work/nowhere"
# A kiosk round with a wrong drive: pmwarden's refusal, then the round's own line.
mkdir -p "$work/state"
chown 65534:65534 "$work/state"
before=$(wc -l <"$work/log")
as_kiosk env KIOSK_DRIVE="$work/nowhere" KIOSK_STATE="$work/state" XDG_RUNTIME_DIR="$work/state" \
  PMWARDEN="$program" PMWARDEN_KEYS=none PMWARDEN_WINDOW_MS=0 KIOSK_PAUSE=0 \
  "$work/kiosk-login.sh" >/dev/null 2>"$work/round.err"
# The round's own line comes last; a loaded machine's listener gets up to 10 s for it.
round_logged() {
  tail -n +$((before + 1)) "$work/log" | grep -q -E \
    'kiosk-login.sh(\[[0-9]+\])?: kiosk not started: pmwarden failed \(exit code 255\): PMWARDEN_DRIVE is'
}
for _ in $(seq 100); do round_logged && break; sleep 0.1; done
round_logged ||
  fail "a kiosk round with a wrong drive logged: $(tail -n +$((before + 1)) "$work/log"); the round said: $(cat "$work/round.err")"
echo "system log: $failures failures"
[ "$failures" -eq 0 ]
