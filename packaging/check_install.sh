#!/usr/bin/env bash
# Checks what `cmake --install` gives: installs a build into a temporary
# prefix, builds examples/library_user against it with find_package and a
# consumer with pkg-config and runs both, runs the installed qz on an example
# (the same bytes as the build's qz), checks both --version against the
# project's version, renders the manual pages with `man -l`, tries the bash
# completion, and validates the desktop entry and the MIME type where their
# tools are installed. Nothing is left outside the temporary directory.
#
#   packaging/check_install.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: packaging/check_install.sh BUILD_DIR}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qz-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "check_install: $*" >&2; exit 1; }

version=$(sed -n 's/^project(qz VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"

cmake --install "$build" --prefix "$prefix" >/dev/null

# What a user gets.
expected=(bin/qz include/kelva/kelva.h lib/libkelva.a lib/libkelva_platform.a
          lib/cmake/kelva/kelvaConfig.cmake lib/cmake/kelva/kelvaConfigVersion.cmake
          lib/cmake/kelva/kelvaTargets.cmake lib/pkgconfig/kelva.pc
          share/man/man1/qz.1 share/bash-completion/completions/qz)
editor=0
if [ -f "$build/shell/zeRada" ]; then
  editor=1
  expected+=(bin/zeRada share/man/man1/zeRada.1 share/applications/zeRada.desktop
             share/mime/packages/qz.xml share/icons/hicolor/scalable/apps/zeRada.svg)
fi
for f in "${expected[@]}"; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
# Only the public header.
[ "$(find "$prefix/include" -type f | wc -l)" -eq 1 ] || fail "headers besides kelva/kelva.h installed"

# The version, from project() alone.
[ "$("$prefix/bin/qz" --version)" = "qz $version" ] || fail "qz --version is not qz $version"
if [ $editor -eq 1 ]; then
  [ "$(QT_QPA_PLATFORM=offscreen "$prefix/bin/zeRada" --version)" = "zeRada $version" ] ||
    fail "zeRada --version is not zeRada $version"
fi

# A consumer through find_package, from a directory of its own.
mkdir "$work/library_user"
cp "$root/examples/library_user/CMakeLists.txt" "$root/examples/library_user/main.cpp" "$work/library_user"
cmake -S "$work/library_user" -B "$work/library_user_build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/library_user_build" >/dev/null
(cd "$work" && ./library_user_build/library_user >library_user.out) ||
  { cat "$work/library_user.out" >&2; fail "library_user failed"; }
grep -q "fast tree agrees on 10 *$" "$work/library_user.out" || fail "library_user printed something else"

# The same program through pkg-config.
if command -v pkg-config >/dev/null; then
  export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
  [ "$(pkg-config --modversion kelva)" = "$version" ] || fail "kelva.pc does not give version $version"
  # shellcheck disable=SC2046
  g++ -std=c++20 -Wall -Wextra -o "$work/pc_user" "$root/examples/library_user/main.cpp" \
    $(pkg-config --cflags --libs kelva)
  (cd "$work" && ./pc_user) | cmp -s - "$work/library_user.out" ||
    fail "the pkg-config build prints otherwise"
fi

# The installed qz runs an example as the build's qz does.
mkdir "$work/run" "$work/run_build"
(cd "$work/run" && "$prefix/bin/qz" run "$root/examples/smooth.qz" smooth.out --seed 7 --quiet)
(cd "$work/run_build" && "$build/cli/qz" run "$root/examples/smooth.qz" smooth.out --seed 7 --quiet)
cmp -s "$work/run/smooth.out" "$work/run_build/smooth.out" || fail "the installed qz gives another result"

# The manual pages render without warnings and name what they should.
if command -v man >/dev/null; then
  for page in "$prefix"/share/man/man1/*.1; do
    MANWIDTH=80 man --warnings -l "$page" >"$work/page.txt" 2>"$work/page.err" || fail "man -l $page failed"
    [ ! -s "$work/page.err" ] || { cat "$work/page.err" >&2; fail "man -l $page warns"; }
  done
  MANWIDTH=80 man -l "$prefix/share/man/man1/qz.1" >"$work/page.txt" 2>/dev/null
  for word in "qz run" "qz check" "qz predict" --seed --quiet --progress --jobs --report --export-c \
              --syntax-only --help --version "EXIT STATUS" 128; do
    grep -q -e "$word" "$work/page.txt" || fail "the qz page does not mention $word"
  done
else
  echo "check_install: man is not installed; the manual pages are not rendered"
fi

# The completion offers commands, options and scripts.
mkdir "$work/complete" && touch "$work/complete/a.qz" "$work/complete/b.txt"
complete_words() {
  (cd "$work/complete" && bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 )); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _qz; printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$prefix/share/bash-completion/completions/qz" "$@")
}
[ "$(complete_words qz '')" = "--help --version check explain predict run " ] || fail "completion of the command"
[ "$(complete_words qz run --p)" = "--progress " ] || fail "completion of run's options"
[ "$(complete_words qz check --)" = "--help --syntax-only " ] || fail "completion of check's options"
[ "$(complete_words qz run '')" = "a.qz " ] || fail "completion of the script"
[ "$(complete_words qz run a.qz '')" = "a.qz b.txt " ] || fail "completion of the output"

# The desktop entry and the MIME type.
if [ $editor -eq 1 ]; then
  if command -v desktop-file-validate >/dev/null; then
    # Clean means no error, warning or hint at all.
    desktop-file-validate "$prefix/share/applications/zeRada.desktop" >"$work/desktop.out" 2>&1 ||
      { cat "$work/desktop.out" >&2; fail "the desktop entry is not valid"; }
    [ ! -s "$work/desktop.out" ] || { cat "$work/desktop.out" >&2; fail "desktop-file-validate has remarks"; }
  else
    echo "check_install: desktop-file-validate is not installed; the desktop entry is not validated"
  fi
  if command -v update-mime-database >/dev/null; then
    update-mime-database "$prefix/share/mime" 2>"$work/mime.err" || { cat "$work/mime.err" >&2; fail "the MIME type is not valid"; }
    grep -q '^50:text/x-qz:\*\.qz$' "$prefix/share/mime/globs2" || fail "the MIME type has no *.qz glob"
  fi
fi
echo "check_install: the installed tree works (version $version)"
