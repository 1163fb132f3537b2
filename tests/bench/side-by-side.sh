#!/usr/bin/env bash
# The shell against Debian's chromium --app= on the same built client, side by side in one run
# on a private X display (see side-by-side/run.mjs for what is measured). Prints; asserts nothing.
#   tests/bench/side-by-side.sh [build folder] [web client folder] [runs] [channel sizes, e.g. 100,1000,5000; 0: none]
#   ZANVO_BENCH_BASELINE=<build folder>:<web client folder> interleaves a second build's starts
#   (before and after a change, measured in the same phase of the machine).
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
if [ ! -x "$floor" ] || [ ! -x "$(dirname "$floor")/timed_run" ]; then
  echo "side-by-side: no second-start floor in build/test (build it first); second start not measured"
  floor=""
fi
exec tests/e2e/lib/x-session.sh node tests/bench/side-by-side/run.mjs "$bin" "$dist" "$floor" "$runs" "$messages"
