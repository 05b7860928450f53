#!/usr/bin/env bash
# Runs every command of README.md as a newcomer would: the blocks fenced as
# ```sh, in the order they come, each in a shell of its own started at the
# repository root, with a home directory of its own (so an installation
# into ~/.local stays in the check). What a block leaves running (the
# editor, started in the background) is ended after it. A block that fails
# fails the check, shown with its output. The line `./test.sh`, the command
# that runs this check, is left out.
#
#   tests/readme/readme_commands.sh [README]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
readme=$(realpath "${1:-$root/README.md}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"

# The blocks, one file each.
awk -v dir="$work" '
  /^```sh$/ { n++; file = sprintf("%s/block%03d.sh", dir, n); printf "" > file; inside = 1; next }
  /^```/ && inside { inside = 0; close(file); next }
  inside && $0 != "./test.sh" { print > file }
' "$readme"

blocks=("$work"/block*.sh)
[ -e "${blocks[0]}" ] || { echo "readme_commands: no sh block in $readme" >&2; exit 1; }
# The editor, where a block starts it, without a display.
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
for block in "${blocks[@]}"; do
  status=0
  # Each block in a process group of its own, ended with all it left running.
  set -m
  (cd "$root" && HOME="$work/home" exec bash -euo pipefail "$block") >"$block.log" 2>&1 &
  pid=$!
  wait "$pid" || status=$?
  kill -KILL -- "-$pid" 2>/dev/null || true
  set +m
  if [ $status -ne 0 ]; then
    echo "readme_commands: this block of README.md fails (status $status):" >&2
    sed 's/^/    /' "$block" >&2
    echo "  its output:" >&2
    tail -n 30 "$block.log" | sed 's/^/    /' >&2
    exit 1
  fi
done
echo "readme_commands: the commands of ${#blocks[@]} blocks ran"
