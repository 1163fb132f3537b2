#!/usr/bin/env bash
# Every benchmark of the test build in one run, side by side with Debian's chromium --app= on the
# same built client wherever a figure has a browser counterpart. Prints figures and ratios;
# nothing here is asserted. About ten minutes.
#   ZANVO_BENCH_RUNS=N     runs per side-by-side figure (default 5; medians)
#   ZANVO_BENCH_CHANNELS   channel sizes paged through (default 100,1000,5000)
set -uo pipefail
cd "$(dirname "$0")/.."
# The push receiver's soak runs 30 minutes by itself; here a short one (SOAK_SECONDS overrides).
export SOAK_SECONDS=${SOAK_SECONDS:-60}
runs="${ZANVO_BENCH_RUNS:-5}"

section() { printf '\n== %s\n' "$*"; }

# A benchmark another part of the tree provides, found by its name under tests/bench:
# <name>.sh, <name>/run.sh or <name>/run.mjs (the last on a private X display).
run_named() {
  local name=$1
  shift
  local dir="tests/bench/$name"
  if [ -f "$dir.sh" ]; then
    bash "$dir.sh" "$@"
  elif [ -f "$dir/run.sh" ]; then
    bash "$dir/run.sh" "$@"
  elif [ -f "$dir/run.mjs" ]; then
    tests/e2e/lib/x-session.sh node "$dir/run.mjs" "$@"
  else
    echo "$name: no benchmark in this tree yet ($dir.sh, $dir/run.sh or $dir/run.mjs) - not measured"
  fi
}

for b in build/test/tests/bench/*_bench build/test/tests/bench/*/*_bench; do
  [ -x "$b" ] || continue
  section "$b"
  "$b" --benchmark_min_time=0.2 || true
done

section "start to the sign-in form, memory, second start, history paging (tests/bench/side-by-side.sh)"
bash tests/bench/side-by-side.sh build/test web-dist/test "$runs" || true

section "idle CPU with the season on and off (tests/bench/idle-cpu)"
run_named idle-cpu || true

section "channel view at 100, 1,000 and 5,000 messages (tests/bench/web-chat)"
# One run of the longest: the side-by-side harness pages through it in both engines too.
for n in 100 1000 5000; do
  run_named web-chat --messages "$n" --runs "$([ "$n" -ge 5000 ] && echo 1 || echo 3)" || true
done

section "push receiver footprint (tests/bench/push_receiver/footprint.sh)"
bash tests/bench/push_receiver/footprint.sh || true

section "push receiver under scripted faults (tests/bench/push_receiver/soak.sh, ${SOAK_SECONDS} s)"
bash tests/bench/push_receiver/soak.sh || true
