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

# Xvfb picks a free display and writes its number.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
tries=0
until [ -s "$work/display" ]; do
  tries=$((tries + 1))
  [ "$tries" -le 200 ] || { echo "under_x: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.05
done
DISPLAY=":$(cat "$work/display")"
export DISPLAY

# The window manager says when it manages the screen.
openbox --sm-disable --startup "touch $work/wm_ready" >"$work/wm.log" 2>&1 &
wm_pid=$!
tries=0
until [ -e "$work/wm_ready" ]; do
  tries=$((tries + 1))
  [ "$tries" -le 200 ] || { echo "under_x: openbox did not start" >&2; cat "$work/wm.log" >&2; exit 1; }
  sleep 0.05
done

status=0
QT_QPA_PLATFORM=xcb "$@" || status=$?
exit "$status"
