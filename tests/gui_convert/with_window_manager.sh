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
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "$x_pid" ] && kill "$x_pid" 2>/dev/null && wait "$x_pid" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT

# Xvfb picks a free display and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
x_pid=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
if [ ! -s "$work/display" ]; then
  echo "with_window_manager: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"

openbox --sm-disable >"$work/wm.log" 2>&1 &
wm_pid=$!
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
  echo "with_window_manager: openbox did not start:" >&2
  cat "$work/wm.log" >&2
  exit 1
fi

echo "with_window_manager: $(openbox --version | head -n1) on display $DISPLAY"
QT_QPA_PLATFORM=xcb "$@"
