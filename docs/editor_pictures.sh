#!/usr/bin/env bash
# Makes docs/screenshots/editor_highlighting.png, editor_open_dialog.png and
# printed_page.png, the README's pictures of the editor, its Open dialog and
# a printed page: opens examples/save_trees.qz in the main window on a
# virtual X display with a window manager, takes the window's pictures and
# prints the script (with a line of 132 characters added) to a PDF, whose
# first page pdftoppm turns into a PNG. Then status_window_training.png:
# the editor and its status window while docs/status_run.qz trains.
set -euo pipefail
cd "$(dirname "$0")/.."
./setup.sh
if [ ! -f build/release/build.ninja ]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_BUILD_PICTURES=ON >/dev/null
fi
cmake --build build/release --target editor_picture status_picture >/dev/null 2>&1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/save_trees.qz "$work/"
# A line longer than the page is wide, to show where printing cuts it.
printf '# %s\n' "$(printf '%.0s0123456789' $(seq 13))" >>"$work/save_trees.qz"
(cd "$work" && sh "$OLDPWD/tests/desktop/under_x.sh" "$OLDPWD/build/release/shell/editor_picture" \
  save_trees.qz "$OLDPWD/docs/screenshots/editor_highlighting.png" \
  "$OLDPWD/docs/screenshots/editor_open_dialog.png" page.pdf 2>/dev/null)
pdftoppm -png -r 60 -f 1 -l 1 -singlefile "$work/page.pdf" docs/screenshots/printed_page
cp docs/status_run.qz "$work/"
(cd "$work" && sh "$OLDPWD/tests/desktop/under_x.sh" "$OLDPWD/build/release/shell/status_picture" \
  status_run.qz status_run "$OLDPWD/docs/screenshots/status_window_training.png" 2>/dev/null)
echo "docs/screenshots/editor_highlighting.png docs/screenshots/editor_open_dialog.png docs/screenshots/printed_page.png"
echo "docs/screenshots/status_window_training.png"
