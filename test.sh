#!/usr/bin/env bash
# Builds everything and runs the whole test suite twice: an optimised build,
# then an AddressSanitizer + UndefinedBehaviorSanitizer build (the CMake
# presets "release" and "sanitize"), then the tests of the code that runs
# on several threads (training, testing, predicting, encoding, parsing) in
# a ThreadSanitizer build (preset "tsan"). The commands of the
# README run on the optimised build. Then checks an installation of the
# optimised build in a temporary prefix.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen

# Each test program also runs whole in one process, once in order and once
# shuffled: a test that passes only on its own hides a fault.
# A failing run shows its failures (--gtest_brief prints only those).
run_whole() {
  local out
  out=$(mktemp)
  for program in "$PWD/$1"/tests/*_tests; do
    (cd "$1/tests" && "$program" --gtest_brief=1 >"$out" 2>&1 && "$program" --gtest_brief=1 --gtest_shuffle >"$out" 2>&1) ||
      { cat "$out" >&2; rm -f "$out"; echo "test.sh: $program fails when run whole" >&2; return 1; }
  done
  rm -f "$out"
}

cmake --preset release
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"
run_whole build/release
# No source files that call each other, directly or round a circle (from
# the symbols of their object files).
/usr/bin/python3 tests/tools/call_cycles.py build/release/{platform,kelva,interp,cli,shell}
# Every command of the README, on the build just made.
tests/readme/readme_commands.sh

# The Python estimators: built from the sources into a virtual environment
# that sees Debian's packages (offline: nothing but those), then their tests
# against the qz just built.
/usr/bin/python3 -m venv --system-site-packages build/python-env
KELVA_BUILD_JOBS="$jobs" build/python-env/bin/pip install --quiet --no-build-isolation --no-index ./python
(cd python/tests && QZ="$OLDPWD/build/release/cli/qz" ../../build/python-env/bin/python -m pytest -q -p no:cacheprovider)

cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_whole build/sanitize

cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
# Without address randomisation where possible: ThreadSanitizer refuses
# some layouts of kernels that randomise more.
no_aslr=()
setarch "$(uname -m)" -R true 2>/dev/null && no_aslr=(setarch "$(uname -m)" -R)
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  "${no_aslr[@]}" build/tsan/tests/interp_tests --gtest_brief=1 \
  --gtest_filter='ParallelTraining*:TrainingPool*:ParallelTesting*:PredictedLevels*:ForRowPieces*:EncodedSet*:DataFile.ALargeFile*'
# The editor's run on a thread of its own (Qt itself is not instrumented).
(cd build/tsan/tests && QT_QPA_PLATFORM=offscreen \
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions="$PWD/../../../tests/shell/tsan.supp" \
  "${no_aslr[@]}" ./shell_tests --gtest_brief=1 --gtest_filter='run_relay*:run_test*')

# --- The installed tree: a temporary prefix, the library used from another
# project (find_package and pkg-config), the installed qz, the manual pages,
# the completion, the desktop entry and the MIME type.
packaging/check_install.sh build/release

echo "test.sh: all tests passed"
