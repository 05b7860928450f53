#!/usr/bin/env bash
# Wall time and peak memory of `qz run` on the three benchmark scripts for
# each binary given, alternating the binaries run by run so that all see the
# same machine; prints the best time of RUNS runs (default 3) and the largest
# peak RSS per binary and script.
#   bench/scripts/times.sh [-n RUNS] [-a "ARGS"] QZ...
# ARGS go to every run (for example "--jobs 1" where every binary knows it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runs=3
args=""
while [ $# -gt 0 ]; do
  case "$1" in
    -n) runs=$2; shift 2 ;;
    -a) args=$2; shift 2 ;;
    *) break ;;
  esac
done
bins=()
for qz in "$@"; do bins+=("$(realpath "$qz")"); done
set -- "${bins[@]}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
n=0
for qz in "$@"; do n=$((n + 1)); echo "[$n] $qz"; done
printf "%-10s" script
for k in $(seq $n); do printf "%22s" "[$k]"; done
echo
for s in sine product majority; do
  declare -A best=() rss=()
  for r in $(seq "$runs"); do
    for qz in "$@"; do
      # shellcheck disable=SC2086
      (cd "$work" && /usr/bin/time -f "%e %M" -o "$work/t" "$qz" run "$here/$s.qz" out --seed "$r" --quiet $args >/dev/null 2>&1)
      read -r t m <"$work/t"
      if [ -z "${best[$qz]:-}" ] || awk "BEGIN{exit !($t < ${best[$qz]})}"; then best[$qz]=$t; fi
      if [ -z "${rss[$qz]:-}" ] || [ "$m" -gt "${rss[$qz]}" ]; then rss[$qz]=$m; fi
    done
  done
  printf "%-10s" "$s"
  for qz in "$@"; do printf "%9s s %7s KB" "${best[$qz]}" "${rss[$qz]}"; done
  echo
  unset best rss
done
