#!/usr/bin/env bash
# Runs a GUI test on a real X server (Xvfb) with a tray host (trayer) on a private session bus.
# Exits with 77 (skipped) when Xvfb or trayer is missing or the server does not come up.
set -u
test_program=$1
for tool in Xvfb trayer dbus-run-session; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/install-deps installs it)"
    exit 77
  fi
done

work=$(mktemp -d /tmp/olm-xvfb.XXXXXX)
xvfb_pid=
trayer_pid=
cleanup() {
  [ -n "$trayer_pid" ] && kill "$trayer_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# -displayfd: the server picks a free display number and writes it once it accepts clients.
Xvfb -displayfd 5 -screen 0 800x600x24 -nolisten tcp 5>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
if [ ! -s "$work/display" ]; then
  echo "SKIP: Xvfb did not start"; cat "$work/xvfb.log"
  exit 77
fi
export DISPLAY=:$(cat "$work/display")
export XDG_RUNTIME_DIR=$work/xdg
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
trayer --edge bottom --align right --widthtype pixel --width 120 --height 24 >/dev/null 2>&1 &
trayer_pid=$!

# The test waits for the tray to be there itself (QTRY), so no fixed sleep is needed here.
QT_QPA_PLATFORM=xcb dbus-run-session -- "$test_program"
