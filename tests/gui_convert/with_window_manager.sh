#!/usr/bin/env bash
# Runs a test program in a private X session with a window manager: Xvfb on a
# free display and openbox on it, the program on the xcb platform. Exits 77
# (skipped) where one of the tools is not installed (scripts/setup installs
# them).
#   with_window_manager.sh PROGRAM [ARGS...]
set -uo pipefail
for tool in Xvfb openbox xdotool xprop xwininfo; do
  if ! command -v "$tool" >/dev/null; then
    echo "with_window_manager: $tool is not installed; skipped"
    exit 77
  fi
done
work=$(mktemp -d)
x_pid=
wm_pid=
finish() {
  stop_session
  rm -rf "$work"
}
trap finish EXIT

# Xvfb on a display of its own, then openbox on it. Another session on the
# same machine may hold the display Xvfb found free (a private /tmp does not
# show its lock file): then the next attempt takes another number.
stop_session() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "$x_pid" ] && kill "$x_pid" 2>/dev/null && wait "$x_pid" 2>/dev/null
  wm_pid=
  x_pid=
}
start_session() {
  local display=$1
  rm -f "$work/display"
  Xvfb ":$display" -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" \
    2>"$work/xvfb.log" &
  x_pid=$!
  for _ in $(seq 200); do
    [ -s "$work/display" ] && break
    kill -0 "$x_pid" 2>/dev/null || return 1
    sleep 0.05
  done
  [ -s "$work/display" ] || return 1
  export DISPLAY=":$(head -n1 "$work/display")"
  openbox --sm-disable >"$work/wm.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    kill -0 "$wm_pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}
started=
for attempt in 1 2 3 4 5; do
  if start_session $((100 + (RANDOM + $$ + attempt * 97) % 800)); then
    started=yes
    break
  fi
  stop_session
done
if [ -z "$started" ]; then
  echo "with_window_manager: no X session with a window manager could be started:" >&2
  cat "$work/xvfb.log" "$work/wm.log" >&2 2>/dev/null
  exit 1
fi

echo "with_window_manager: $(openbox --version | head -n1) on display $DISPLAY"
QT_QPA_PLATFORM=xcb "$@"
