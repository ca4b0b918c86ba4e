#!/bin/sh
# The POSIX host's folders include only what is below them: keyboard/ -> terminal/ -> the shared
# helpers at the top, and files/ -> the shared helpers. The tests of each folder keep to it too.
# Prints every include against that and fails when there is one.
set -u
top=$1
posix=src/platform/posix
cd "$top" || exit 2
bad=0
# folder, then the folders it must not include
check() {
  folder=$1
  shift
  for banned in "$@"; do
    if grep -rn "#include \"platform/posix/$banned/" $folder 2>/dev/null; then bad=1; fi
  done
}
check "$posix/files tests/unit/files" terminal keyboard
check "$posix/terminal tests/unit/terminal" files keyboard
check "$posix/keyboard tests/unit/keyboard" files
# The shared helpers at the top include none of the three folders.
for file in $posix/*.h $posix/*.cpp; do
  grep -n -H -E "#include \"platform/posix/(files|terminal|keyboard)/" "$file" && bad=1
done
[ "$bad" -eq 0 ] || echo "an include above points against the layers of the POSIX host" >&2
exit "$bad"
