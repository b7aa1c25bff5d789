#!/usr/bin/env bash
# Runs a command on a virtual X display of its own (Xvfb) with a small window manager, so that
# the window tests show real windows whether or not the machine has a screen. The command gets
# DISPLAY, an absolute XAUTHORITY (the tests move HOME) and LUMIVAREX_REQUIRE_DISPLAY=1, which
# makes a window test fail instead of skipping when it finds no display.
#   bash scripts/with-display.sh ctest --test-dir build
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 command [args...]" >&2
  exit 2
fi

for tool in Xvfb xauth matchbox-window-manager xprop; do
  command -v "$tool" > /dev/null || { echo "with-display: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/lumivarex-display-XXXXXX")
xvfb_pid=""
wm_pid=""
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2> /dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null || true
  [ -n "$wm_pid" ] && wait "$wm_pid" 2> /dev/null || true
  [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The server loads every cookie of its authority file, whatever display it names; the client
# entry for the real display number is added once Xvfb has chosen it.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
export XAUTHORITY="$work/Xauthority"
touch "$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add :0 MIT-MAGIC-COOKIE-1 "$cookie"

# Starts Xvfb and the window manager; returns non-zero when either did not come up. Xvfb picks a
# free display number and writes it to fd 3 once it accepts connections.
start_display() {
  rm -f "$work/number"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -auth "$XAUTHORITY" 3> "$work/number" 2> "$work/xvfb.log" &
  xvfb_pid=$!

  for _ in $(seq 600); do
    [ -s "$work/number" ] && break
    kill -0 "$xvfb_pid" 2> /dev/null || { echo "with-display: Xvfb failed:" >&2; cat "$work/xvfb.log" >&2; return 1; }
    sleep 0.1
  done
  [ -s "$work/number" ] || { echo "with-display: Xvfb did not start in 60 s" >&2; return 1; }

  export DISPLAY=":$(tr -d '[:space:]' < "$work/number")"
  xauth -q -f "$XAUTHORITY" add "$DISPLAY" MIT-MAGIC-COOKIE-1 "$cookie"

  # With several servers starting and stopping at once a fresh display can refuse its first
  # clients for a moment: wait until it answers.
  for _ in $(seq 100); do
    xprop -root > /dev/null 2>&1 && break
    sleep 0.1
  done

  # JUCE's top-level windows need a window manager; wait until it has announced itself.
  matchbox-window-manager -use_titlebar no -use_cursor no > "$work/wm.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 600); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id" && return 0
    kill -0 "$wm_pid" 2> /dev/null || { echo "with-display: the window manager failed:" >&2; cat "$work/wm.log" >&2; return 1; }
    sleep 0.1
  done
  echo "with-display: the window manager did not start in 60 s" >&2
  return 1
}

started=no
for attempt in 1 2 3; do
  if start_display; then
    started=yes
    break
  fi
  echo "with-display: starting the display again (attempt $attempt failed)" >&2
  [ -n "$wm_pid" ] && kill "$wm_pid" 2> /dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null || true
  [ -n "$wm_pid" ] && wait "$wm_pid" 2> /dev/null || true
  [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2> /dev/null || true
  wm_pid=""
  xvfb_pid=""
done
[ "$started" = yes ] || { echo "with-display: no display after 3 attempts" >&2; exit 1; }

echo "with-display: running on $DISPLAY (1280x1024) with a window manager"
export LUMIVAREX_REQUIRE_DISPLAY=1
status=0
"$@" || status=$?
exit "$status"
