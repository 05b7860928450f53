#!/usr/bin/env bash
# Builds everything and runs the whole test suite twice: an optimised build,
# then an AddressSanitizer + UndefinedBehaviorSanitizer build; then the
# tests of training on several threads in a ThreadSanitizer build.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQZ_SANITIZE=ON -DQZ_BUILD_BENCH=OFF
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQZ_TSAN=ON -DQZ_BUILD_BENCH=OFF -DQZ_BUILD_SHELL=OFF
cmake --build build/tsan -j "$jobs" --target interp_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build/tsan/tests/interp_tests --gtest_filter='ParallelTraining*'
echo "test.sh: all tests passed"
