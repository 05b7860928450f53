#!/bin/sh
# Builds the fuzz targets with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (the CMake option QZ_BUILD_FUZZ, with clang):
# reader_fuzz (the script reader), tree_fuzz (the tree reader) and code_fuzz
# (the code reader).
# Usage: fuzz/build.sh [build directory]
# Then, for example:
#   build/fuzz/fuzz/reader_fuzz -dict=fuzz/reader.dict -max_total_time=300 build/fuzz/corpus fuzz/corpus
#   build/fuzz/fuzz/tree_fuzz -dict=fuzz/tree.dict -max_total_time=300 build/fuzz/tree_corpus fuzz/tree_corpus
#   build/fuzz/fuzz/code_fuzz -dict=fuzz/code.dict -max_total_time=300 build/fuzz/code_corpus fuzz/code_corpus
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build/fuzz"}
mkdir -p "$out/corpus" "$out/tree_corpus" "$out/code_corpus"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" \
    -DQZ_SANITIZER=address -DQZ_BUILD_FUZZ=ON -DQZ_BUILD_SHELL=OFF -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=OFF >/dev/null
cmake --build "$out" --target reader_fuzz tree_fuzz code_fuzz
for target in reader_fuzz tree_fuzz code_fuzz; do echo "built $out/fuzz/$target"; done
