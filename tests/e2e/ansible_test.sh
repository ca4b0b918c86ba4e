#!/bin/sh
# examples/ansible/lock-windows.yml run by ansible-playbook against localhost (-c local) on two
# C: folders: --check reports changed and writes nothing; the first run reports changed and
# locks both; the second reports ok. Skipped (exit 77) without ansible-playbook.
# Usage: ansible_test.sh SOURCE_DIR PMWARDEN
set -u
top=$1
program=$2
command -v ansible-playbook >/dev/null || { echo "skipped: ansible-playbook is not installed (ansible-core)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for drive in one two; do
  mkdir -p "$work/$drive/WINDOWS"
  printf '[Groups]\r\n' >"$work/$drive/WINDOWS/PROGMAN.INI"
done
python=$(command -v python3)
printf 'localhost ansible_connection=local ansible_python_interpreter=%s\n' "$python" >"$work/inventory"
export ANSIBLE_HOME="$work/ansible" ANSIBLE_LOCAL_TEMP="$work/ansible/tmp" ANSIBLE_NOCOLOR=1 \
  ANSIBLE_RETRY_FILES_ENABLED=0 HOME="$work"
# play [--check]: runs the playbook; prints its recap line for localhost.
play() {
  ansible-playbook -i "$work/inventory" "$top/examples/ansible/lock-windows.yml" "$@" \
    -e target=localhost -e pmwarden="$program" \
    -e "{\"pmwarden_drives\": [\"$work/one\", \"$work/two\"]}" >"$work/play.log" 2>&1
  grep -E '^localhost +:' "$work/play.log"
}
recap=$(play --check)
case $recap in *"changed=1 "*"failed=0 "*) ;; *) fail "--check: $recap $(tail -20 "$work/play.log")" ;; esac
grep -q NoFileMenu "$work/one/WINDOWS/PROGMAN.INI" && fail "--check locked the file"
recap=$(play)
case $recap in *"changed=1 "*"failed=0 "*) ;; *) fail "the first run: $recap $(tail -20 "$work/play.log")" ;; esac
for drive in one two; do
  grep -q NoSaveSettings=1 "$work/$drive/WINDOWS/PROGMAN.INI" || fail "the first run did not lock $drive"
done
recap=$(play)
case $recap in *"ok=1 "*"changed=0 "*"failed=0 "*) ;; *) fail "the second run: $recap $(tail -20 "$work/play.log")" ;; esac
echo "ansible playbook: $failures failures"
[ "$failures" -eq 0 ]
