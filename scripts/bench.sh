#!/usr/bin/env bash
# Runs every benchmark of the test build and prints its figures. Nothing here is asserted.
set -uo pipefail
cd "$(dirname "$0")/.."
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
