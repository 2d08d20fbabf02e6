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

for seeds in fuzz/corpus/*/; do
  target="$(basename "$seeds")"
  binary="build/fuzz/fuzz_$target"
  [ -x "$binary" ] || continue
  echo "--> fuzz_$target for ${seconds}s"
  mkdir -p "$work/$target"
  "$binary" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/" "$work/$target" "$seeds" 2>&1 |
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|==|SUMMARY|fuzz_|  )|ERROR|Done' || true
  [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "fuzz_$target found a failure; the input is in build/fuzz/" >&2; exit 1; }
done
