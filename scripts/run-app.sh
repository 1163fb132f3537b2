#!/usr/bin/env bash
# Starts the application; on a machine without a display it runs on a virtual one.
set -euo pipefail
app="$1"; shift || true
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting on a virtual X display (xvfb-run)." >&2
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$app" "$@"
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- "$app" "$@"
fi
exec "$app" "$@"
