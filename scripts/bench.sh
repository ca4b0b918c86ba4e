#!/bin/bash
# Prints, for one run that locks a typical 700-byte settings file with PMWARDEN_WINDOW_MS=0,
# and for one on the same file already locked (which writes nothing): the whole-process time
# (median of 300 runs) and peak memory (median of 21) of pmwarden, of /bin/true and of a
# sed -i one-liner that appends the same four lines; and the read and write requests
# pmwarden makes on the settings file, against the fewest its 512-byte channel allows. Figures only: nothing here
# passes or fails on time. Then the system calls of one run on an already-locked file five
# folders deep, besides the dots, as the drive's owner and (when this script runs as root,
# on a drive of nobody's) as root. Needs hyperfine, GNU time and strace (and setpriv as root).
# The drive folder is made in BENCH_DIR (default: TMPDIR or /tmp): a rewrite flushes the new
# file to the disk, which a disk pays for and a tmpfs such as /dev/shm does not.
# Usage: [BENCH_DIR=folder] bench.sh [pmwarden]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$top/build/pmwarden}")
for tool in hyperfine /usr/bin/time strace; do
  command -v "$tool" >/dev/null || { echo "bench.sh needs $tool"; exit 1; }
done
work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/pmwarden-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/drive/WINDOWS"
fixture="$top/bench/typical.ini"
settings="$work/drive/WINDOWS/PROGMAN.INI"
export PMWARDEN_DRIVE="$work/drive" PMWARDEN_KEYS=none PMWARDEN_WINDOW_MS=0
cat >"$work/sed.sh" <<EOS
#!/bin/sh
exec sed -i '\$ s/\$/\\n \\r\\n[restrictions]\\r\\nNoFileMenu=1\\r\\nNoSaveSettings=1\\r/' "$settings"
EOS
chmod +x "$work/sed.sh"
# The one-liner must write what pmwarden writes.
cp "$fixture" "$settings" && "$program" >/dev/null && cp "$settings" "$work/by-pmwarden"
cp "$fixture" "$settings" && "$work/sed.sh" && cmp -s "$settings" "$work/by-pmwarden" ||
  { echo "the sed one-liner does not write what pmwarden writes"; exit 1; }

measure() {  # NAME COMMAND [FILE]: prints median milliseconds and peak kilobytes, each run
  # on a fresh copy of FILE (default: the typical file)
  local name=$1 command=$2 from=${3:-$fixture}
  hyperfine -N --warmup 20 --runs 300 --prepare "cp $from $settings" \
    --export-json "$work/$name.json" "$command" >/dev/null 2>&1
  local ms kb
  ms=$(sed -n -E 's/^ *"median": ([0-9.e-]+),?$/\1/p' "$work/$name.json" | head -1 |
    awk '{ printf "%.3f", $1 * 1000 }')
  for _ in $(seq 21); do
    cp "$from" "$settings"
    /usr/bin/time -f %M $command 2>&1 >/dev/null | tail -1
  done | sort -n | sed -n 11p >"$work/$name.kb"
  kb=$(cat "$work/$name.kb")
  echo "$ms $kb"
}
read -r pm_ms pm_kb <<<"$(measure pmwarden "$program")"
read -r locked_ms locked_kb <<<"$(measure locked "$program" "$work/by-pmwarden")"
read -r true_ms true_kb <<<"$(measure true /bin/true)"
read -r sed_ms sed_kb <<<"$(measure sed "$work/sed.sh")"

# Requests on the settings file and on its replacement.
cp "$fixture" "$settings"
# A run that bounds its steps works in a child process: every process is traced, and a request
# counts in the process that opened the file, until that descriptor stands for another file.
strace -f -o "$work/trace" -e trace=openat,read,write,close "$program" >/dev/null
reads=$(awk '$1 == pid && /openat\(/ { split($0, a, "= "); if (a[2] == fd) fd = "" }
  /PROGMAN\.INI", O_RDONLY/ { split($0, a, "= "); fd = a[2]; pid = $1 }
  fd != "" && $1 == pid && $2 ~ "^read\\(" fd "," { n++ } END { print n + 0 }' "$work/trace")
writes=$(awk '/\.PROGMAN\.INI\.[^"]*", O_WRONLY\|O_CREAT\|O_EXCL/ { split($0, a, "= "); fd = a[2]; pid = $1 }
  fd != "" && $1 == pid && $2 ~ "^write\\(" fd "," { n++ } END { print n + 0 }' "$work/trace")
size=$(wc -c <"$fixture")
written=$(wc -c <"$work/by-pmwarden")
fewest_reads=$(( size / 512 + 1 + (size % 512 != 0) ))
fewest_writes=$(( (written + 511) / 512 ))

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "drive folder on $(df --output=fstype "$work" | tail -1) ($(dirname "$work"))"
printf '%-28s %10s %12s\n' "locking a $size-byte file" "time (ms)" "memory (KB)"
printf '%-28s %10s %12s\n' "pmwarden" "$pm_ms" "$pm_kb"
printf '%-28s %10s %12s\n' "pmwarden, already locked" "$locked_ms" "$locked_kb"
printf '%-28s %10s %12s\n' "/bin/true" "$true_ms" "$true_kb"
printf '%-28s %10s %12s\n' "sed -i one-liner" "$sed_ms" "$sed_kb"
echo "pmwarden against /bin/true: locking $(ratio "$pm_ms" "$true_ms") times the time," \
  "$(ratio "$pm_kb" "$true_kb") times the memory; already locked $(ratio "$locked_ms" "$true_ms")" \
  "times the time, $(ratio "$locked_kb" "$true_kb") times the memory"
echo "locking against sed -i: $(ratio "$pm_ms" "$sed_ms") times the time;" \
  "a lock flushes the new file to the disk, which an already locked file is spared"
echo "requests on the settings file: $reads reads (fewest $fewest_reads)," \
  "$writes writes to its replacement (fewest $fewest_writes)"

# System calls of one run on an already-locked file five folders deep, besides the 40 dots (a
# write each and the poll before it): as the drive's owner, and as root, which looks at every
# folder on the way and takes the owner's rights.
deep="$work/deep/d1/d2/d3/d4/d5"
mkdir -p "$deep/WINDOWS" "$work/calls"
cp "$work/by-pmwarden" "$deep/WINDOWS/PROGMAN.INI"
chmod 755 "$work" "$work/deep" "$work/deep/d1" "$work/deep/d1/d2" "$work/deep/d1/d2/d3" \
  "$work/deep/d1/d2/d3/d4"
chmod 1777 "$work/calls"
# A copy the drive's owner can reach wherever the build lies (a clone in a folder of root's).
cp "$program" "$work/pmwarden"
chmod 755 "$work/pmwarden"
calls() {  # NAME [COMMAND...]: traces pmwarden run through COMMAND; prints its call count
  local name=$1
  shift
  PMWARDEN_DRIVE="$deep" "$@" strace -f -qq -o "$work/calls/$name" "$work/pmwarden" >/dev/null 2>&1 ||
    true
  grep -E '^[0-9]+ +[a-z_0-9]+\(' "$work/calls/$name" |
    grep -v -c -E 'write\(1, "\.", 1\)|poll\(\[\{fd=1, events=POLLOUT' || true
}
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  chown -R 65534:65534 "$deep"
  owner=$(calls owner setpriv --reuid=65534 --regid=65534 --clear-groups)
  as_root=$(calls root)
  echo "system calls of a run on an already-locked file five folders deep, besides the dots:" \
    "$owner as the drive's owner, $as_root as root"
else
  owner=$(calls owner)
  echo "system calls of a run on an already-locked file five folders deep, besides the dots:" \
    "$owner as the drive's owner (as root: run this script as root)"
fi
