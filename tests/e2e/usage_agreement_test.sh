#!/bin/sh
# The three descriptions of the command line say the same: pmwarden --help, the manual page
# and PMWARDEN /? (its text in the DOS host's source). --help and the manual's OPTIONS name the
# same options, their ENVIRONMENT and the settings --help lists are the same, and so are the
# exit codes of --help and of EXIT STATUS; every setting and exit code PMWARDEN /? names is
# one of those, and the manual's paragraph on PMWARDEN.COM names them too.
# Usage: usage_agreement_test.sh SOURCE_DIR PMWARDEN
set -u
top=$1
program=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
help=$("$program" --help) || { echo "FAIL: pmwarden --help failed"; exit 1; }
# The manual's text from its source, in plain words, one section: section NAME.
section() {
  sed -e 's/\\-/-/g' -e 's/\\e/\\/g' "$top/doc/pmwarden.1" |
    awk -v name="$1" '/^\.SH / { inside = ($2 == name) } inside'
}
# The words of a text that match PATTERN (grep -E), sorted, once each, on one line.
words() { grep -o -E -e "$1" | sed 's/^[ ,]*//' | sort -u | tr '\n' ' '; }
# The text of PMWARDEN /?: the string of kUsage in the DOS host's source.
dos=$(sed -n '/kUsage\[\] =/,/;$/p' "$top/src/platform/dos/dos_decisions.h" | sed 's/\\r\\n//g')

options='--[a-z]+|(^|[ ,])-[a-zA-Z]\b'
in_help=$(printf '%s\n' "$help" | grep -E '^ +-' | sed -e 's/^ *//' -e 's/   .*//' | words "$options")
in_manual=$(section OPTIONS | grep -A1 -E '^\.TP' | grep -v -E '^\.TP|^--$' | words "$options")
[ -n "$in_help" ] || fail "no option found in --help"
[ "$in_help" = "$in_manual" ] || fail "options: --help has $in_help; the manual has $in_manual"

settings='PMWARDEN_[A-Z_]*[A-Z]'
in_help=$(printf '%s\n' "$help" | sed -n '/^Settings/,/^$/p' | words "$settings")
in_manual=$(section ENVIRONMENT | grep -A1 -E '^\.TP' | words "$settings")
[ -n "$in_help" ] || fail "no setting found in --help"
[ "$in_help" = "$in_manual" ] || fail "settings: --help has $in_help; the manual has $in_manual"
for setting in $(printf '%s\n' "$dos" | words "$settings"); do
  case " $in_help " in *" $setting "*) ;; *) fail "PMWARDEN /? names $setting, which --help does not" ;; esac
  section FILES | grep -q "$setting" || fail "the manual's PMWARDEN.COM does not name $setting"
done

codes='\b(0|1|2|255)\b'
in_help=$(printf '%s\n' "$help" | sed -n '/^Exit codes:/,$p' | grep -E '^  [0-9]' | awk '{ print $1 }' |
  words '[0-9]+')
in_manual=$(section 'EXIT' | grep -v '^\.SH' | words "$codes")
[ -n "$in_help" ] || fail "no exit code found in --help"
[ "$in_help" = "$in_manual" ] || fail "exit codes: --help has $in_help; the manual has $in_manual"
for code in $(printf '%s\n' "$dos" | grep ERRORLEVEL | words '[0-9]+'); do
  case " $in_help " in *" $code "*) ;; *) fail "PMWARDEN /? names exit code $code, which --help does not" ;; esac
done
echo "--help, the manual page and PMWARDEN /?: $failures failures"
[ "$failures" -eq 0 ]
