#!/usr/bin/env bash
# run.sh - every performance figure in one go: the benchmarks (REPS
# repetitions each, interleaved at random so that both sides of a pair meet
# the same load), then peak memory and the list's system calls. Keeps the
# outputs in BUILD_DIR/bench-results.
#
#   bench/run.sh [BUILD_DIR]        (default build/perf; REPS=5)
# Extra benchmark options go in BENCH_ARGS, e.g.
#   BENCH_ARGS=--benchmark_filter=moves bench/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/perf}
reps=${REPS:-5}

scripts/bootstrap.sh build bench
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
if ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt"; then
  echo "run.sh: $build is not a Release build; its figures would mislead" >&2
  exit 2
fi
cmake --build "$build" -j2 --target benchmarks >/dev/null

results=$build/bench-results
mkdir -p "$results"
echo "== benchmarks ($reps repetitions; $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg))"
# shellcheck disable=SC2086
"$build/bench/pass_bench" --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
  --benchmark_color=false ${BENCH_ARGS:-} | tee "$results/pass_bench.txt"
echo
echo "== peak memory"
bench/memory.sh "$build" | tee "$results/memory.txt" || true
echo
echo "== system calls"
bench/syscalls.sh "$build" | tee "$results/syscalls.txt"
