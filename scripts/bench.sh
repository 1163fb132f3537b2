#!/usr/bin/env bash
# Runs every benchmark of the test build and prints its figures. Nothing here is asserted.
set -uo pipefail
cd "$(dirname "$0")/.."
# The push receiver's soak runs 30 minutes by itself; here a short one (SOAK_SECONDS overrides).
export SOAK_SECONDS=${SOAK_SECONDS:-60}
for b in build/test/tests/bench/*_bench build/test/tests/bench/*/*_bench; do
  [ -x "$b" ] || continue
  echo "== $b"
  "$b" --benchmark_min_time=0.2 || true
done
for s in tests/bench/*.sh tests/bench/*/*.sh; do
  [ -f "$s" ] || continue
  echo "== $s"
  bash "$s" || true
done
