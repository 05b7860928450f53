#!/usr/bin/env bash
# Runs one example script through qz on a fresh machine: installs what qz
# needs (./setup.sh qz), builds qz alone in build/qz (the CMake preset "qz":
# no editor, tests or benchmarks), runs the example in build/examples and
# shows its result file.
#
#   ./run.sh [EXAMPLE]     EXAMPLE: a script of examples/, default smooth
set -euo pipefail
cd "$(dirname "$0")"

example=${1:-smooth}
example=${example##*/}
example=${example%.qz}
if [ ! -f "examples/$example.qz" ]; then
  echo "run.sh: there is no examples/$example.qz; the examples are:" >&2
  (cd examples && ls -- *.qz) >&2
  exit 2
fi

./setup.sh qz
jobs=$(nproc 2>/dev/null || echo 2)
if [ ! -f build/qz/build.ninja ]; then
  cmake --preset qz >/dev/null
fi
cmake --build --preset qz -j "$jobs" >/dev/null

mkdir -p build/examples
cd build/examples
# Scripts name their data files relative to the directory qz runs in.
cp ../../examples/*.csv .
# load_trees reads what save_trees wrote.
if [ "$example" = load_trees ] && [ ! -f abs_trees.txt ]; then
  ../qz/cli/qz run ../../examples/save_trees.qz save_trees.out --quiet
fi
echo "qz run examples/$example.qz build/examples/$example.out"
status=0
../qz/cli/qz run "../../examples/$example.qz" "$example.out" || status=$?
if [ -f "$example.out" ]; then
  echo "--- $example.out: the number of output columns, then per test example every value with its level, then the computed value and level of each output column"
  tr -d '\r' < "$example.out"
fi
exit "$status"
