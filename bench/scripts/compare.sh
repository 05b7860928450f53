#!/usr/bin/env bash
# Runs every example and every benchmark script through two qz binaries with
# the same seeds and checks that the result, tree and code files and the
# standard error are byte-identical (standard output is not compared). A
# script the older binary cannot read shows as a difference in its stderr.
#   bench/scripts/compare.sh BASE_QZ NEW_QZ [SEED ...]   (seeds default: 1 2 3)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
base=$(realpath "$1")
new=$(realpath "$2")
shift 2
seeds=("$@")
[ ${#seeds[@]} -gt 0 ] || seeds=(1 2 3)

# save_trees before load_trees, which reads what it saved.
scripts=("$root"/examples/save_trees.qz)
for s in "$root"/examples/*.qz "$here"/*.qz; do
  [ "$s" = "$root/examples/save_trees.qz" ] || scripts+=("$s")
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for seed in "${seeds[@]}"; do
  for side in base new; do
    mkdir -p "$work/$seed/$side"
    qz=$base
    [ $side = new ] && qz=$new
    (
      cd "$work/$seed/$side"
      for s in "${scripts[@]}"; do
        name=$(basename "$s" .qz)
        "$qz" run "$s" "$name.out" --seed "$seed" >/dev/null 2>"$name.stderr" || echo "exit $?" >>"$name.stderr"
      done
    )
  done
  if diff -r "$work/$seed/base" "$work/$seed/new" >/dev/null; then
    echo "seed $seed: identical ($(ls "$work/$seed/new" | wc -l) files)"
  else
    echo "seed $seed: DIFFERENT"
    diff -rq "$work/$seed/base" "$work/$seed/new" || true
    failed=1
  fi
done
exit $failed
