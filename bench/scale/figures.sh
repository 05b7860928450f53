#!/usr/bin/env bash
# Time and peak memory of runs past the old limits: make_rows.py data of
# each ROWS given (20 columns, 3 trees of 1,024 leaves, 3 epochs, min
# correct never reached), one thread and the default jobs, best of RUNS;
# then qz's score on the test rows and scikit-learn's HistGradientBoosting,
# RandomForest and ExtraTrees on the same rows, one core and every core
# (bench/other_models.py).
#   bench/scale/figures.sh [-n RUNS] QZ ROWS...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runs=1
[ "${1:-}" = -n ] && { runs=$2; shift 2; }
qz=$(realpath "$1")
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf "%-9s %-8s %9s %10s\n" rows jobs seconds peak_MB
for rows in "$@"; do
  /usr/bin/python3 "$here/make_rows.py" "$rows" 20 "$work/$rows" --vote 3 --epochs 3 >/dev/null
  for jobs in 1 default; do
    best="" peak=0
    for _ in $(seq "$runs"); do
      args=(run rows.qz out --seed 1 --quiet --report report.json)
      [ "$jobs" = default ] || args+=(--jobs "$jobs")
      (cd "$work/$rows" && /usr/bin/time -f "%e %M" -o time.txt "$qz" "${args[@]}" >/dev/null)
      read -r seconds kb <"$work/$rows/time.txt"
      if [ -z "$best" ] || awk "BEGIN{exit !($seconds < $best)}"; then best=$seconds; fi
      [ "$kb" -gt "$peak" ] && peak=$kb
    done
    printf "%-9s %-8s %9s %10d\n" "$rows" "$jobs" "$best" $((peak / 1024))
  done
  /usr/bin/python3 "$here/../other_models.py" --runs "$runs" --classes --qz-report "$work/$rows/report.json" \
    "$work/$rows/rows.csv" "$work/$rows/test.csv" | sed "s/^/$rows   /"
done
