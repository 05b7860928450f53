#!/usr/bin/env bash
# Installs what the build needs on a Debian machine, when it is missing.
# As root it uses apt-get; otherwise it names the packages and stops.
#
#   ./setup.sh        everything: qz, the editor, the tests, the benchmarks
#                     and the checks of an installed tree
#   ./setup.sh qz     only what building and running qz needs
set -euo pipefail

# qz: the compiler, CMake, Ninja and qz's own libraries (nlohmann-json for
# the run's report).
qz_packages=(cmake g++ ninja-build nlohmann-json3-dev)
# The rest: tests, benchmarks, the editor (Qt 6 with Charts), and what the
# test command uses to check an installed tree (pkg-config, man,
# desktop-file-validate), the C compiler the tests of exported models use,
# pdftotext to read printed pages back, and a virtual X display with a
# window manager, a keyboard and a window's true place (xwininfo) for the
# editor's desktop tests; strace to
# make a rename fail in the tests of runs that must leave every old file.
other_packages=(libgtest-dev libgmock-dev libbenchmark-dev
                qt6-base-dev qt6-charts-dev libqt6opengl6-dev
                pkgconf man-db desktop-file-utils gcc
                poppler-utils xvfb openbox xdotool x11-utils strace)
# The Python estimators (python/): Python's headers and pybind11 to build
# them, a virtual environment with pip and setuptools to install them, and
# what they and their tests use.
python_packages=(python3-dev python3-venv python3-pip python3-setuptools python3-pybind11 pybind11-dev
                 python3-numpy python3-sklearn python3-pandas python3-pytest python3-distributed)

case "${1:-all}" in
  qz) packages=("${qz_packages[@]}") ;;
  all) packages=("${qz_packages[@]}" "${other_packages[@]}" "${python_packages[@]}") ;;
  *) echo "usage: ./setup.sh [qz]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq || true
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: these packages are missing: ${missing[*]}" >&2
  echo "setup: install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
