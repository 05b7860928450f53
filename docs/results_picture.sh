#!/usr/bin/env bash
# Makes docs/screenshots/results_window.png, the README's picture of the
# Results window: runs examples/smooth.qz with a fixed seed as zeRada's Run
# does, under the offscreen platform, and saves the window's picture. Then
# results_window_four_columns.png, the window of docs/four_columns.qz's four
# codomain columns as it opens on a wide screen.
set -euo pipefail
cd "$(dirname "$0")/.."
./setup.sh
if [ ! -f build/release/build.ninja ]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_BUILD_PICTURES=ON >/dev/null
fi
cmake --build build/release --target results_picture >/dev/null 2>&1
mkdir -p build/examples
cd build/examples
QT_QPA_PLATFORM=offscreen ../release/shell/results_picture ../../examples/smooth.qz smooth.out 7 \
  ../../docs/screenshots/results_window.png 2>/dev/null
QT_QPA_PLATFORM=offscreen ../release/shell/results_picture ../../docs/four_columns.qz four_columns.out 7 \
  ../../docs/screenshots/results_window_four_columns.png 1036 700 2>/dev/null
echo "docs/screenshots/results_window.png docs/screenshots/results_window_four_columns.png"
