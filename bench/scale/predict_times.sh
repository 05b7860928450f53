#!/usr/bin/env bash
# Best time of qz predict for two binaries, alternated, on one thread and on
# the default jobs, after checking that every output is the same file:
#   bench/scale/predict_times.sh [-n RUNS] OLD_QZ NEW_QZ DIR MODEL.qz DATA.csv
# (DIR holds the model and the data; make_rows.py --save-trees with a
# "save coding to" makes one.) OLD_QZ may lack --jobs: it runs without.
set -euo pipefail
runs=3
[ "${1:-}" = -n ] && { runs=$2; shift 2; }
old=$(realpath "$1") new=$(realpath "$2") dir=$3 model=$4 data=$5
cd "$dir"
best() { sort -g | head -1; }
timed() { /usr/bin/time -f %e -o time.txt "$@" >/dev/null 2>&1; cat time.txt; }
declare -A times
for _ in $(seq "$runs"); do
  times[old]+="$(timed "$old" predict "$model" "$data" old.csv) "
  times[new1]+="$(timed "$new" predict "$model" "$data" new1.csv --jobs 1) "
  times[new]+="$(timed "$new" predict "$model" "$data" new.csv) "
done
cmp old.csv new1.csv && cmp old.csv new.csv
for k in old new1 new; do printf "%-6s %8s s\n" "$k" "$(tr ' ' '\n' <<<"${times[$k]}" | grep . | best)"; done
rm -f old.csv new1.csv new.csv time.txt
