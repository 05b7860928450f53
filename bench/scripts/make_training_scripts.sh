#!/usr/bin/env bash
# Writes the two training benchmark scripts into DIR (default: the current
# directory): 48 trees of 2,048 leaves each (16 output bits, 3 votes).
#   all_epochs.qz  every output bit is noise: every tree runs all 40 epochs
#   half_early.qz  half of the output bits are constant, so that their trees
#                  stop within their first epochs; the noisy half runs all 40
#   ROWS (default 200): training examples of each script
set -euo pipefail
dir=${1:-.}
rows=${ROWS:-200}
mkdir -p "$dir"

# Rows of "x y [z]" from a fixed generator, so the scripts are the same everywhere.
rows_of() {
  awk -v n="$rows" -v columns="$1" 'BEGIN {
    s = 12345
    for (r = 0; r < n; ++r) {
      s = (s * 1103515245 + 12345) % 2147483648; x = (s % 10000) / 100
      s = (s * 1103515245 + 12345) % 2147483648; y = (s % 10000) / 100
      if (columns == 2) printf "  %.2f %.2f\n", x, y
      else printf "  %.2f 0 %.2f\n", x, y
    }
  }'
}

{
  echo "# 48 trees of 2,048 leaves on noise: all run all 40 epochs"
  echo "function domain dimension = 1"
  echo "  quantization = 100 64"
  echo "  coding = 64:4 16:2"
  echo "  smallest = 0 0"
  echo "  largest = 100 100"
  echo "  training set size = $rows"
  echo "  training set ="
  rows_of 2
  echo "  test set size = 2"
  echo "  test set = 1 1  50 50"
  echo "tree size = 2048 max epochs = 40 min correct = $((rows + 1)) vote = 3"
} > "$dir/all_epochs.qz"

{
  echo "# 48 trees of 2,048 leaves: 24 on constant bits stop early, 24 on noise run all 40 epochs"
  echo "function domain dimension = 1 codomain dimension = 2"
  echo "  quantization = 100 2 64"
  echo "  coding = 64:4 8:8 8:2"
  echo "  smallest = 0 0 0"
  echo "  largest = 100 1 100"
  echo "  training set size = $rows"
  echo "  training set ="
  rows_of 3
  echo "  test set size = 2"
  echo "  test set = 1 0 1  50 0 50"
  echo "tree size = 2048 max epochs = 40 min correct = $rows vote = 3"
} > "$dir/half_early.qz"
