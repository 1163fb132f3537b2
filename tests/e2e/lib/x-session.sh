#!/usr/bin/env bash
# Runs a command on a private virtual X display inside its own D-Bus session:
#   x-session.sh <command> [args...]
# Xvfb picks a free display itself (-displayfd), so parallel tests never race for one.
set -euo pipefail
fifo_dir=$(mktemp -d)
trap 'rm -rf "$fifo_dir"' EXIT
mkfifo "$fifo_dir/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$fifo_dir/display" 2>"$fifo_dir/xvfb.log" &
xvfb=$!
read -r -t 20 display <"$fifo_dir/display" || { echo "Xvfb did not start:" >&2; cat "$fifo_dir/xvfb.log" >&2; exit 1; }
stop_x() { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$fifo_dir"; }
trap stop_x EXIT
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
set +e
dbus-run-session -- "$@"
rc=$?
exit $rc
