# Sourced by the DOS tests: the shared outcome table (tests/cases/outcomes.txt) as cases for
# PMWARDEN.COM, each with the file the host build must end with.

# lock_block HOST WORK: sets `block` to the block a lock adds, as the host build HOST writes it
# into an empty file (in WORK/block), in printf format; exits with 1 when it cannot.
lock_block() {
  mkdir -p "$2/block/WINDOWS"
  : >"$2/block/WINDOWS/PROGMAN.INI"
  PMWARDEN_DRIVE="$2/block" PMWARDEN_KEYS=none PMWARDEN_WINDOW_MS=0 "$1" >/dev/null 2>&1 ||
    { echo "FAIL: the host build could not lock an empty file"; exit 1; }
  block=$(sed -z 's/\\/\\\\/g; s/\r/\\r/g; s/\n/\\n/g' "$2/block/WINDOWS/PROGMAN.INI")
}

# A field of the outcome table in printf format, `block` in place of {BLOCK}.
field() { local text=${1//\{BLOCK\}/$block}; printf '%s' "${text//\{EMPTY\}/}"; }

# each_outcome CASES FUNCTION: calls FUNCTION NAME TITLE SHIFT BEFORE AFTER for every row of
# the table CASES, named T01, T02, ...; BEFORE and AFTER in printf format, AFTER "=" where the
# row leaves the file as it was.
each_outcome() {
  local row title shift_state before after count=0
  while IFS= read -r row; do
    case $row in '#'* | '') continue ;; esac
    count=$((count + 1))
    IFS='|' read -r title shift_state before after <<<"${row// | /|}"
    [ "$after" = = ] || after=$(field "$after")
    "$2" "$(printf 'T%02d' "$count")" "$title" "$shift_state" "$(field "$before")" "$after"
  done <"$1"
}
