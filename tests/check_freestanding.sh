#!/bin/sh
# Compiles the program's logic as freestanding code, the way a build without any run-time
# library sees it, and checks that it needs nothing but the platform interfaces and the
# compiler's memory helpers.
# Usage: check_freestanding.sh COMPILER SOURCE_DIR SOURCE...
set -eu
compiler=$1
top=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for source in "$@"; do
  object="$work/$(echo "$source" | tr / _).o"
  "$compiler" -std=c++20 -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics \
    -fno-asynchronous-unwind-tables -nostdlib -Os -Wall -Wextra -Werror \
    -I"$top/src" -c "$top/$source" -o "$object"
done
"$compiler" -r -nostdlib "$work"/*.o -o "$work/core.o"
unexpected=$(nm -u "$work/core.o" | awk '{ print $NF }' | grep -v -x -E 'memcpy|memmove|memset|memcmp' || true)
if [ -n "$unexpected" ]; then
  echo "the program's logic needs symbols beyond the platform interfaces:"
  echo "$unexpected"
  exit 1
fi
# Only header-only pieces of the standard library, and no system headers.
hosted=$(grep -n -E '#include <' "$top"/src/base/* "$top"/src/driver/* "$top"/src/settings/* "$top"/src/channel/* \
  "$top"/src/frame/* | grep -v -E '#include <(cstdint|cstddef|type_traits|array)>' || true)
if [ -n "$hosted" ]; then
  echo "headers beyond the freestanding ones above the platform layer:"
  echo "$hosted"
  exit 1
fi
echo "freestanding: ok"
