#!/usr/bin/env bash
# A fuzzing campaign: every fuzz target with seeds in fuzz/corpus/<target>/
# and a built binary runs for the time given, as many at once as there are
# cores; what they found that adds coverage is merged into the seed corpus
# (-merge=1), and a table gives executions, coverage and findings per target.
#
#   scripts/fuzz-campaign.sh SECONDS [TARGET...]
#
#   SECONDS   how long each target runs
#   TARGET    pass, checker, ... (all when none is given)
#   JOBS      targets run at once (the number of cores unless set)
#   RUNS      inputs after which a target stops early (no limit unless set)
#
# Findings (crash-*, leak-*, timeout-*, oom-*) are kept in
# build/fuzz/campaign/<target>/; the logs beside them. Exit 0 when no
# target found anything, 1 when one did, 2 on bad use.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,17s/^# \{0,1\}//p' "$0"; }
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  '' | *[!0-9]*) usage >&2; exit 2 ;;
esac
seconds="$1"
shift
jobs="${JOBS:-$(nproc)}"

scripts/bootstrap.sh fuzz
cmake -S fuzz -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/fuzz -j"$jobs"

targets=()
if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  for seeds in fuzz/corpus/*/; do
    target="$(basename "$seeds")"
    [ -x "build/fuzz/fuzz_$target" ] && targets+=("$target")
  done
fi
out="build/fuzz/campaign"
for target in "${targets[@]}"; do
  if [ ! -d "fuzz/corpus/$target" ] || [ ! -x "build/fuzz/fuzz_$target" ]; then
    echo "fuzz-campaign: no seeds or no binary for $target" >&2
    exit 2
  fi
done

run_one() {
  local target="$1" dir="$out/$1" options=()
  rm -rf "$dir"
  mkdir -p "$dir/found"
  # A target's own flags, fuzz/<target>.options (for fuzz_pass: how long an input may grow).
  [ -f "fuzz/$target.options" ] && read -ra options <"fuzz/$target.options"
  # A finding stops the target early; its input is kept as an artifact.
  "build/fuzz/fuzz_$target" "${options[@]}" -max_total_time="$seconds" -runs="${RUNS:--1}" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$dir/" "$dir/found" "fuzz/corpus/$target" >"$dir/run.log" 2>&1 || true
}

echo "fuzz-campaign: ${#targets[@]} targets, ${seconds}s each, $jobs at once"
running=0
for target in "${targets[@]}"; do
  run_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

# What each run found goes into the seeds when it adds coverage the seeds
# lack (-merge=1 into the seed folder: the named seeds stay as they are).
stat() { sed -n "s/^stat::$2: *//p" "$out/$1/run.log" | tail -1; }
printf '%-10s %12s %8s %9s %6s %6s %s\n' target executions exec/s coverage seeds added findings
failed=0
for target in "${targets[@]}"; do
  dir="$out/$target"
  seeds="fuzz/corpus/$target"
  before="$(find "$seeds" -type f | wc -l)"
  "build/fuzz/fuzz_$target" -merge=1 -timeout=30 "$seeds" "$dir/found" >"$dir/merge.log" 2>&1
  after="$(find "$seeds" -type f | wc -l)"
  cov="$(grep -o 'cov: [0-9]*' "$dir/run.log" | tail -1 | cut -d' ' -f2)"
  findings="$(find "$dir" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)"
  [ "$findings" -eq 0 ] || failed=1
  printf '%-10s %12s %8s %9s %6s %6s %s\n' "$target" "$(stat "$target" number_of_executed_units)" \
    "$(stat "$target" average_exec_per_sec)" "${cov:-?}" "$after" "$((after - before))" "$findings"
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz-campaign: findings are in $out/<target>/; run a target on one to see what broke" >&2
fi
exit "$failed"
