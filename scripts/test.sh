#!/bin/sh
# Installs what the build and the tests need, then: checks the format and runs clang-tidy;
# builds with g++ and runs every test; builds again with clang++, AddressSanitizer,
# UndefinedBehaviorSanitizer and the contracts of the code checked, and runs every test but
# those in terminals, in DOS emulators and in QEMU (PMWARDEN.COM is the same in every build,
# and the first build runs them); fuzzes the program for FUZZ_SECONDS (default 30) and prints the
# rate; prints the benchmark figures. Any failure stops it with a non-zero exit code.
# Usage: [JOBS=n] [FUZZ_SECONDS=s] test.sh [STAGE...], where a STAGE is one of deps, tidy,
# build, sanitize, fuzz and bench (default: all, in that order). JOBS (default: the number of
# processors) bounds the parallel jobs of every stage. A stage run alone builds what it needs.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
case $jobs in
  '' | *[!0-9]* | 0) echo "test.sh: JOBS is \"$jobs\"; it takes a whole number from 1" >&2; exit 2 ;;
esac
stages=${*:-deps tidy build sanitize fuzz bench}
for stage in $stages; do
  case $stage in
    deps | tidy | build | sanitize | fuzz | bench) ;;
    *) echo "test.sh: unknown stage \"$stage\" (deps, tidy, build, sanitize, fuzz, bench)" >&2; exit 2 ;;
  esac
done
started=$(date +%s)
step() { printf '\n=== %s (at %s s)\n' "$*" "$(($(date +%s) - started))"; }
# What the builds after the first leave out: the tests in terminal and DOS emulators.
once_only='terminal_keys|_under_dosbox|_under_freedos'
cd "$top"

build() {  # the g++ build, its tests' programs included
  cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$top/build" -j "$jobs"
}
build_sanitized() {  # the clang++ build with the sanitizers, the contracts and the fuzz target
  cmake -S "$top" -B "$top/build-sanitize" -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPMWARDEN_SANITIZE=ON -DPMWARDEN_FUZZ=ON >/dev/null
  cmake --build "$top/build-sanitize" -j "$jobs"
}

stage_deps() {
  step "installing what is missing"
  "$top/scripts/install-deps.sh" --tests
}

stage_tidy() {
  step "format and clang-tidy"
  find src tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format --dry-run --Werror
  cmake -S "$top" -B "$top/build-tidy" -DPMWARDEN_DOS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  # clang-tidy counts the warnings it suppressed in headers on standard error; only findings show.
  tidy_status=0
  # The DOS host's sources need its 16-bit compiler, all but those the unit tests build too.
  find src -name '*.cpp' \( ! -path 'src/platform/dos/*' -o -name dos_decisions.cpp \
    -o -name replacement_steps.cpp -o -name dos_platform.cpp \) |
    xargs -P "$jobs" -n 4 clang-tidy -p "$top/build-tidy" --quiet >"$top/build-tidy/findings" 2>&1 ||
    tidy_status=$?
  grep -v -E '^[0-9]+ warnings? generated\.$' "$top/build-tidy/findings" || true
  [ "$tidy_status" -eq 0 ] || { echo "clang-tidy found the problems above"; exit 1; }
}

stage_build() {
  step "build and test"
  build
  ctest --test-dir "$top/build" --output-on-failure -j "$jobs"
}

stage_sanitize() {
  step "clang++ build with AddressSanitizer, UndefinedBehaviorSanitizer and the contracts, and test"
  build_sanitized
  ctest --test-dir "$top/build-sanitize" --output-on-failure -j "$jobs" -E "$once_only"
}

stage_fuzz() {
  step "fuzzing for ${FUZZ_SECONDS:-30} seconds (the fuzz target of the sanitizer build)"
  build_sanitized
  corpus=$(mktemp -d)
  cp "$top"/tests/fuzz/corpus/* "$corpus"
  if ! "$top/build-sanitize/tests/pmwarden_fuzz" -max_total_time="${FUZZ_SECONDS:-30}" \
    -print_final_stats=1 -artifact_prefix="$top/build-sanitize/" "$corpus" \
    2>"$top/build-sanitize/fuzz.log"; then
    tail -40 "$top/build-sanitize/fuzz.log"
    rm -rf "$corpus"
    echo "the fuzzer found a failing input in $top/build-sanitize/: add it to tests/fuzz/regressions"
    exit 1
  fi
  rm -rf "$corpus"
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$top/build-sanitize/fuzz.log" || true
  units=$(awk '/^stat::number_of_executed_units/ { print $2 }' "$top/build-sanitize/fuzz.log")
  echo "fuzzing rate: $((${units:-0} / ${FUZZ_SECONDS:-30})) inputs a second, with the sanitizers on"
}

stage_bench() {
  step "benchmarks (figures only)"
  build
  "$top/build/tests/pmwarden_benchmarks" --benchmark_min_time=0.2
  "$top/scripts/bench.sh" "$top/build/pmwarden"
  "$top/scripts/bench-window.sh" "$top/build/pmwarden"
}

for stage in $stages; do
  "stage_$stage"
done
