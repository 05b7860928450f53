#!/usr/bin/env bash
# Runs every example and every benchmark script through two qz binaries with
# the same seeds and checks that the result, tree and code files, the
# report's record of each tree's training and the standard error are byte-identical
# (standard output is not compared). A script the older binary cannot read
# shows as a difference in its stderr. The CSV files beside the scripts are
# copied into the directory the runs use.
#   bench/scripts/compare.sh [-j "JOBS ..."] [-d DIR]... BASE_QZ NEW_QZ [SEED ...]
# Seeds default to 1 2 3; -j gives the --jobs settings to run, "default"
# meaning none (default: "default"); each -d adds the scripts of DIR.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
jobs_settings=(default)
dirs=("$root/examples" "$here")
while [ $# -gt 0 ]; do
  case "$1" in
    -j) read -r -a jobs_settings <<<"$2"; shift 2 ;;
    -d) dirs+=("$(realpath "$2")"); shift 2 ;;
    *) break ;;
  esac
done
base=$(realpath "$1")
new=$(realpath "$2")
shift 2
seeds=("$@")
[ ${#seeds[@]} -gt 0 ] || seeds=(1 2 3)

# save_trees before load_trees, which reads what it saved.
scripts=("$root"/examples/save_trees.qz)
for d in "${dirs[@]}"; do
  for s in "$d"/*.qz; do
    [ "$s" = "$root/examples/save_trees.qz" ] || scripts+=("$s")
  done
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for seed in "${seeds[@]}"; do
  for jobs in "${jobs_settings[@]}"; do
    option=()
    [ "$jobs" = default ] || option=(--jobs "$jobs")
    for side in base new; do
      dir="$work/$seed/$jobs/$side"
      mkdir -p "$dir"
      qz=$base
      [ $side = new ] && qz=$new
      (
        cd "$dir"
        for d in "${dirs[@]}"; do cp "$d"/*.csv . 2>/dev/null || true; done
        for s in "${scripts[@]}"; do
          name=$(basename "$s" .qz)
          "$qz" run "$s" "$name.out" --seed "$seed" --report "$name.report" "${option[@]}" >/dev/null \
            2>"$name.stderr" || echo "exit $?" >>"$name.stderr"
          # Of the report, whose format grows, only how each tree's training ended.
          if [ -f "$name.report" ]; then
            awk '/^  "training": \[/ { on = 1 } on { print } on && /^  \]|^  "training": \[\]/ { exit }' \
              "$name.report" >"$name.training"
            rm "$name.report"
          fi
        done
      )
    done
    if diff -r "$work/$seed/$jobs/base" "$work/$seed/$jobs/new" >/dev/null; then
      echo "seed $seed, jobs $jobs: identical ($(ls "$work/$seed/$jobs/new" | wc -l) files)"
    else
      echo "seed $seed, jobs $jobs: DIFFERENT"
      diff -rq "$work/$seed/$jobs/base" "$work/$seed/$jobs/new" || true
      failed=1
    fi
  done
done
exit $failed
