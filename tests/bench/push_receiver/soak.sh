#!/usr/bin/env bash
# A bounded soak of the real push receiver ("--zanvo-push") against scripted faults: dropped
# and reset streams, garbage, oversize blocks, stalls, 5xx and 404 answers, redirects, failing
# acknowledgements and notifications the service refuses. Prints the receiver's dirty memory at
# the start, every SAMPLE seconds and at the end; nothing is asserted.
#
#   tests/bench/push_receiver/soak.sh [build folder]          (default build/test)
#   SOAK_SECONDS=1800 SAMPLE=60 SEED=1 EXPIRE_MS=8000 tests/bench/push_receiver/soak.sh
#
# SOAK_SECONDS defaults to 1800 (the full run); `make bench` runs a short one. Uses the test
# deployment's fixed ports 47810/47811 and a private session bus with the fake notification
# service, which keeps every notification on screen unless EXPIRE_MS is set. ZANVO_SOAK_WRAP
# (e.g. "heaptrack -o FILE") runs the receiver under a tool.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "${1:-$root/build/test}" && pwd)
bin="$build/zanvo-chat"
notifyd="$build/tests/fakes/notifyd/fake_notifyd"
for f in "$bin" "$notifyd"; do
  [ -x "$f" ] || { echo "missing $f (a GUI build with -DZANVO_DEPLOY=test)" >&2; exit 1; }
done
if (exec 3<>/dev/tcp/127.0.0.1/47810) 2>/dev/null; then
  echo "port 47810 is in use: stop what uses it first" >&2
  exit 1
fi
exec dbus-run-session --config-file="$root/tests/fakes/notifyd/session.conf" -- \
  node "$root/tests/bench/push_receiver/soak.mjs" "$bin" "$notifyd" \
  2> >(grep -v 'Failed to set fd limit' >&2)
