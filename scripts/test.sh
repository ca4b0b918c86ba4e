#!/bin/sh
# Installs what the build needs, builds everything and runs every test.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh" --tests
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$top/build" -j "$(nproc)"
ctest --test-dir "$top/build" --output-on-failure -j "$(nproc)"
