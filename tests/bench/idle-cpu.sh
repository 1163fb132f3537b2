#!/usr/bin/env bash
# Idle CPU of the whole process tree with the seasonal decorations on and off, on the sign-in
# page and in a channel, for the shell and for Debian's chromium --app= on the same built client.
# Prints CPU seconds per 10 s of idle and the ratios; asserts nothing.
#   tests/bench/idle-cpu.sh [shell binary] [web client folder] [seconds]
# Uses the test deployment's fixed chat ports: run it inside its own network namespace.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin="${1:-build/test/zanvo-chat}"
dist="${2:-web-dist/test}"
seconds="${3:-${ZANVO_BENCH_IDLE_SECONDS:-10}}"
if [ ! -x "$bin" ]; then echo "idle-cpu: no shell at $bin (build it first)"; exit 0; fi
if [ ! -f "$dist/index.html" ]; then echo "idle-cpu: no built client at $dist"; exit 0; fi
exec tests/e2e/lib/x-session.sh node tests/bench/idle-cpu/idle-cpu.mjs "$bin" "$dist" "$seconds"
