#!/usr/bin/env bash
# Wall time and peak memory of `qz run` on the benchmark scripts for each
# binary given, alternating binaries run by run so that both see the same
# machine; prints the best of N runs (default 3) per binary and script.
#   bench/scripts/times.sh [-n RUNS] QZ... 
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runs=3
if [ "${1:-}" = -n ]; then runs=$2; shift 2; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf "%-10s" script
for qz in "$@"; do printf "%28s" "$(basename "$(dirname "$(dirname "$qz")")")/$(basename "$qz")"; done
echo
for s in sine product majority; do
  declare -A best=() rss=()
  for r in $(seq "$runs"); do
    for qz in "$@"; do
      (cd "$work" && /usr/bin/time -f "%e %M" -o "$work/t" "$qz" run "$here/$s.qz" out --seed "$r" --quiet >/dev/null 2>&1)
      read -r t m <"$work/t"
      if [ -z "${best[$qz]:-}" ] || awk "BEGIN{exit !($t < ${best[$qz]})}"; then best[$qz]=$t; fi
      if [ -z "${rss[$qz]:-}" ] || [ "$m" -gt "${rss[$qz]}" ]; then rss[$qz]=$m; fi
    done
  done
  printf "%-10s" "$s"
  for qz in "$@"; do printf "%18s s %6s KB" "${best[$qz]}" "${rss[$qz]}"; done
  echo
  unset best rss
done
