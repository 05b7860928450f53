#!/bin/sh
# Runs a program on a virtual X display (Xvfb) with a window manager
# (openbox), as a person's desktop would run it, and gives its exit status.
#
#   under_x.sh PROGRAM [ARGUMENTS...]
set -eu
work=$(mktemp -d)
xvfb_pid=
wm_pid=
finish() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

# Waits until FILE holds something (or exists, with -e), else shows LOG.
wait_for() {
  test_op=$1 file=$2 what=$3 log=$4 tries=0
  until [ "$test_op" "$file" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 200 ] || { echo "under_x: $what did not start" >&2; cat "$log" >&2; exit 1; }
    sleep 0.05
  done
}

# Xvfb picks a free display and writes its number.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for -s "$work/display" Xvfb "$work/xvfb.log"
DISPLAY=":$(cat "$work/display")"
export DISPLAY

# The window manager says when it manages the screen.
openbox --sm-disable --startup "touch $work/wm_ready" >"$work/wm.log" 2>&1 &
wm_pid=$!
wait_for -e "$work/wm_ready" openbox "$work/wm.log"

status=0
QT_QPA_PLATFORM=xcb "$@" || status=$?
exit "$status"
