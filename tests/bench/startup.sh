#!/usr/bin/env bash
# Start-up of the shell against Debian's chromium --app= on the same built client, in one run:
# the median time from process start to the page's first script for each, their ratio, and the
# wall time of a second start that hands over to a running instance. Prints; asserts nothing.
#   tests/bench/startup.sh [shell binary] [web client folder] [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin="${1:-build/test/zanvo-chat}"
dist="${2:-web-dist/test}"
runs="${3:-${ZANVO_BENCH_RUNS:-5}}"
if [ ! -x "$bin" ]; then echo "startup: no shell at $bin (build it first)"; exit 0; fi
if [ ! -f "$dist/index.html" ]; then echo "startup: no built client at $dist"; exit 0; fi
exec tests/e2e/lib/x-session.sh node tests/bench/startup/startup.mjs "$bin" "$dist" "$runs"
