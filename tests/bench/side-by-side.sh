#!/usr/bin/env bash
# The shell against Debian's chromium --app= on the same built client, side by side in one run
# on a private X display (see side-by-side/run.mjs for what is measured). Prints; asserts nothing.
#   tests/bench/side-by-side.sh [build folder] [web client folder] [runs] [channel sizes, e.g. 100,1000,5000; 0: none]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/test}"
dist="${2:-web-dist/test}"
runs="${3:-${ZANVO_BENCH_RUNS:-5}}"
messages="${4:-${ZANVO_BENCH_CHANNELS:-100,1000,5000}}"
bin="$build/zanvo-chat"
floor="build/test/tests/bench/second_start/second_start_floor"
if [ ! -x "$bin" ]; then echo "side-by-side: no shell at $bin (build it first)"; exit 0; fi
if [ ! -f "$dist/index.html" ]; then echo "side-by-side: no built client at $dist"; exit 0; fi
[ -x "$floor" ] || floor=""
exec tests/e2e/lib/x-session.sh node tests/bench/side-by-side/run.mjs "$bin" "$dist" "$floor" "$runs" "$messages"
