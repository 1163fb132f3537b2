#!/usr/bin/env bash
# The push receiver's footprint while idle on an open event stream: resident memory and CPU.
#
#   tests/bench/push_receiver/footprint.sh [build folder]     (default build/test)
#   IDLE=60 SETTLE=15 tests/bench/push_receiver/footprint.sh   (seconds measured / waited)
#
# The real binary with "--zanvo-push" against the fake chat server on the test deployment's
# fixed port 47810 (which the build must use) and the fake notification service in a private
# session bus. One notification is shown first, so the notification backend is loaded and used.
# Prints figures only; nothing is asserted. Goal: at most 12 MB RSS, no measurable CPU idle.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "${1:-$root/build/test}" && pwd)
bin="$build/zanvo-chat"
notifyd="$build/tests/fakes/notifyd/fake_notifyd"
for f in "$bin" "$notifyd"; do
  [ -x "$f" ] || { echo "missing $f (a GUI build with -DZANVO_DEPLOY=test)" >&2; exit 1; }
done
if [ -z "${ZANVO_FOOTPRINT_BUS:-}" ]; then
  exec env ZANVO_FOOTPRINT_BUS=1 dbus-run-session --config-file="$root/tests/fakes/notifyd/session.conf" -- \
    bash "$0" "$build" 2> >(grep -v 'Failed to set fd limit' >&2)
fi

idle=${IDLE:-30}
settle=${SETTLE:-15}
origin=http://127.0.0.1:47810
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if (exec 3<>/dev/tcp/127.0.0.1/47810) 2>/dev/null; then
  echo "port 47810 is in use: stop what uses it first" >&2
  exit 1
fi
"$notifyd" --log "$work/notify.log" >"$work/notifyd.out" &
pids+=($!)
node "$root/tests/fakes/chat-server/server.mjs" --port 47810 --ru-port 47811 >"$work/server.out" &
pids+=($!)
for _ in $(seq 100); do grep -q global "$work/server.out" 2>/dev/null && grep -q ready "$work/notifyd.out" && break; sleep 0.1; done

post() { curl -sf -X POST -H 'Content-Type: application/json' -d "$2" "$origin$1" >/dev/null; }
# A keep-alive comment now and then, as a server behind a proxy sends, keeps the stream open.
post /__fake/push '{"keepAliveMs": 15000}'

installation=6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f
account=1a2b3c4d-5e6f-4a8b-9c0d-1e2f3a4b5c6d
generation=0b9f8e7d-6c5b-4a39-8281-706f5e4d3c2b
token=pushTokenForTests_0123456789abcdefghijklmno
mkdir -p "$work/push"
printf '{"installation":"%s","account":"%s","enabled":true,"generation":"%s"}' \
  "$installation" "$account" "$generation" >"$work/push/consent.json"
printf '{"binding":{"accountId":"%s","installationId":"%s","apiOrigin":"%s","receiverToken":"%s"},"dir":"%s","generation":"%s"}\n' \
  "$account" "$installation" "$origin" "$token" "$work/push" "$generation" | "$bin" --zanvo-push &
rp=$!
pids+=($rp)

state() { curl -sf "$origin/__fake/push"; }
for _ in $(seq 100); do state | grep -q '"live":1' && break; sleep 0.1; done
state | grep -q '"live":1' || { echo "the receiver did not open its stream" >&2; exit 1; }
now=$(date +%s)
post /__fake/push/events "{\"events\":[{\"kind\":\"direct_message\",\"event_id\":\"5e0c9a4e-8f1b-4c2d-9e3f-a4b5c6d7e8f9\",\"account_id\":\"$account\",\"installation_id\":\"$installation\",\"expires_at\":\"$((now + 60))\",\"conversation_id\":\"3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f\"}]}"
for _ in $(seq 100); do state | grep -q '"accepted":\["5e0c' && break; sleep 0.1; done
state | grep -q '"accepted":\["5e0c' || { echo "the notification was not acknowledged" >&2; exit 1; }

kb() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$rp/$2"; }
mb() { awk -v v="$1" 'BEGIN { printf "%.1f MB", v / 1024 }'; }
sleep 1
echo "push receiver (pid $rp), $(basename "$build")"
echo "  just after a notification:  RSS $(mb "$(kb VmRSS status)")  (Pss $(mb "$(kb Pss smaps_rollup)"), private dirty $(mb "$(kb Private_Dirty smaps_rollup)"))"
sleep "$settle"
ticks() { awk '{ print $14 + $15 }' "/proc/$rp/stat"; }
wakes() { awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$rp/status"; }
t0=$(ticks)
w0=$(wakes)
sleep "$idle"
t1=$(ticks)
w1=$(wakes)
hz=$(getconf CLK_TCK)
echo "  idle on the open stream:    RSS $(mb "$(kb VmRSS status)")  (Pss $(mb "$(kb Pss smaps_rollup)"), private dirty $(mb "$(kb Private_Dirty smaps_rollup)"), anonymous $(mb "$(kb RssAnon status)"), file $(mb "$(kb RssFile status)"))"
echo "  threads $(kb Threads status); CPU over ${idle} s idle: $(((t1 - t0) * 1000 / hz)) ms; wake-ups $(((w1 - w0))) ($(awk -v w=$((w1 - w0)) -v s="$idle" 'BEGIN { printf "%.1f", w / s }') per s)"
echo "  goal: RSS at most 12 MB and no measurable CPU while idle"
echo "  largest mappings now:"
awk '/^[0-9a-f]+-[0-9a-f]+ / { name = $6 == "" ? "[anonymous]" : $6 } /^Rss:/ { rss[name] += $2 }
     END { for (n in rss) if (rss[n] >= 256) printf "    %6d kB  %s\n", rss[n], n }' "/proc/$rp/smaps" | sort -rn | head -8
