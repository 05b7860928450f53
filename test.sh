#!/usr/bin/env bash
# Builds everything and runs the whole test suite twice: an optimised build,
# then an AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen

# Each test program also runs whole in one process, once in order and once
# shuffled: a test that passes only on its own hides a fault.
run_whole() {
  for program in "$PWD/$1"/tests/*_tests; do
    (cd "$1/tests" && "$program" --gtest_brief=1 >/dev/null && "$program" --gtest_brief=1 --gtest_shuffle >/dev/null) ||
      { echo "test.sh: $program fails when run whole" >&2; return 1; }
  done
}

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"
run_whole build/release

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQZ_SANITIZE=ON -DQZ_BUILD_BENCH=OFF
cmake --build build/sanitize -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/sanitize --output-on-failure -j "$jobs"
run_whole build/sanitize
unset ASAN_OPTIONS UBSAN_OPTIONS
echo "test.sh: all tests passed"
