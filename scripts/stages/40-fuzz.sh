#!/usr/bin/env bash
# Builds the fuzz targets with clang (build/fuzz) and runs each for a
# bounded time from its committed seeds in fuzz/corpus/<target>.
#   FUZZ_SECONDS   time for each target (60 unless set)
# What a run finds new stays in a temporary folder; a crash is written to
# build/fuzz/ and fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/bootstrap.sh fuzz
cmake -S fuzz -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/fuzz -j2

seconds="${FUZZ_SECONDS:-60}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# fuzz_cabinet runs from fuzz/corpus/cabinet like the others: the cabinets
# the tests make (ZS_CAB_SEED_DIR) and a control file alone.
for seeds in fuzz/corpus/*/; do
  target="$(basename "$seeds")"
  binary="build/fuzz/fuzz_$target"
  [ -x "$binary" ] || continue
  echo "--> fuzz_$target for ${seconds}s"
  mkdir -p "$work/$target"
  options=()
  [ -f "fuzz/$target.options" ] && read -ra options <"fuzz/$target.options"
  status=0
  "$binary" "${options[@]}" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/" "$work/$target" "$seeds" >"$work/$target.log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|^Done' "$work/$target.log" || true
  if [ "$status" -ne 0 ]; then
    grep -v '^    #[0-9]' "$work/$target.log" | tail -40 >&2
    echo "fuzz_$target found a failure (exit $status); the input is in build/fuzz/" >&2
    exit 1
  fi
done
