#!/usr/bin/env bash
# Builds everything and runs the whole test suite twice: an optimised build,
# then an AddressSanitizer + UndefinedBehaviorSanitizer build (the CMake
# presets "release" and "sanitize"). Then checks an installation of the
# optimised build in a temporary prefix.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen

cmake --preset release
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"

# --- The installed tree: a temporary prefix, the library used from another
# project (find_package and pkg-config), the installed qz, the manual pages,
# the completion, the desktop entry and the MIME type.
packaging/check_install.sh build/release

echo "test.sh: all tests passed"
