#!/bin/sh
# Builds the script reader's fuzz target with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer. Usage: fuzz/build.sh [output directory]
# Then, for example:
#   build/fuzz/reader_fuzz -dict=fuzz/reader.dict -max_total_time=300 build/fuzz/corpus fuzz/corpus
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build/fuzz"}
mkdir -p "$out" "$out/corpus"
${CXX_FUZZ:-clang++} -std=c++20 -g -O1 \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer \
    -DQZ_SANITIZE=1 -Wall -Wextra -I"$root" \
    "$root/fuzz/reader_fuzz.cpp" \
    "$root/interp/lexer.cpp" "$root/interp/parser.cpp" "$root/interp/prog_record.cpp" \
    "$root"/kelva/*.cpp "$root/platform/platform.cpp" \
    -o "$out/reader_fuzz"
echo "built $out/reader_fuzz"
