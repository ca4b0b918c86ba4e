#!/bin/sh
# check_layers.sh passes the tree as it is and fails each include that points up: the frame's
# header from the settings' trim, a core header from the DOS host, a sibling POSIX folder
# from another folder's tests.
# Usage: check_layers_test.sh SOURCE_TREE
set -u
top=$1
check=$(dirname "$0")/check_layers.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
sh "$check" "$top" >/dev/null 2>&1 || { echo "FAIL: the tree as it is fails"; failures=1; }
for case in 'src/settings/trim.cpp frame/frame.h' 'src/platform/dos/dos_platform.h base/string_area.h' \
  'tests/unit/files/call_hooks.h platform/posix/keyboard/x11_source.h'; do
  set -- $case
  rm -rf "$work/tree" && mkdir -p "$work/tree/tests" && cp -r "$top/src" "$work/tree/" &&
    cp -r "$top/tests/unit" "$work/tree/tests/"
  printf '#include "%s"\n' "$2" >>"$work/tree/$1"
  if sh "$check" "$work/tree" >"$work/out" 2>&1 || ! grep -q "^$1:" "$work/out"; then
    echo "FAIL: an include of $2 from $1 passes"
    failures=1
  fi
done
exit "$failures"
