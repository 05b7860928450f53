#!/bin/sh
# Builds the fuzz targets with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer: reader_fuzz (the script reader), tree_fuzz
# (the tree reader) and code_fuzz (the code reader).
# Usage: fuzz/build.sh [output directory]
# Then, for example:
#   build/fuzz/reader_fuzz -dict=fuzz/reader.dict -max_total_time=300 build/fuzz/corpus fuzz/corpus
#   build/fuzz/tree_fuzz -dict=fuzz/tree.dict -max_total_time=300 build/fuzz/tree_corpus fuzz/tree_corpus
#   build/fuzz/code_fuzz -dict=fuzz/code.dict -max_total_time=300 build/fuzz/code_corpus fuzz/code_corpus
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build/fuzz"}
mkdir -p "$out" "$out/corpus" "$out/tree_corpus" "$out/code_corpus"
build() {
    target=$1
    shift
    ${CXX_FUZZ:-clang++} -std=c++20 -g -O1 \
        -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer \
        -DQZ_SANITIZE=1 -Wall -Wextra -pthread -I"$root" \
        "$root/fuzz/$target.cpp" "$@" "$root"/kelva/*.cpp "$root"/platform/*.cpp \
        -o "$out/$target"
    echo "built $out/$target"
}
# The script reader's target links the whole interpreter, so that it
# releases the record as a run does.
build reader_fuzz "$root"/interp/*.cpp
build tree_fuzz
build code_fuzz
