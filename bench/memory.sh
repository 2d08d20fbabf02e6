#!/usr/bin/env bash
# memory.sh - peak resident memory of an installation on a 100,000-line move
# list against a 10-line one, measured with /usr/bin/time -v, each the
# median of RUNS runs on a fresh copy of the device:
#   setupsim           the whole stand-in installer (its text report included)
#   setupsim --json    the same, writing the JSON document of every line
#   pass_once          the pass alone on the stand-in device
# The lines are X entries naming files that do not exist, so every line is
# read, converted and carried out, and the installation finishes.
#
#   bench/memory.sh [BUILD_DIR]        (default build/perf; RUNS=3)
# Then check and explain (text and --json) on 1,000,000 lines against 10.
# Exit status 0 when the pass alone stays within 1 MiB and install (text and
# --json), check and explain within 8 MiB, 1 when one does not.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/perf}
runs=${RUNS:-3}
limit_kib=1024

scripts/bootstrap.sh build bench
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target setupsim setup_module pass_once >/dev/null
setupsim=$build/sim/setupsim
pass_once=$build/bench/pass_once

work=$(mktemp -d "${TMPDIR:-/tmp}/zs-memory.XXXXXX")
trap 'rm -rf "$work"' EXIT

# make_package DIR LINES: a package holding only its move list.
make_package() {
  mkdir -p "$1"
  awk -v n="$2" 'BEGIN { for (i = 0; i < n; i++) printf "X,MISSING%06d.DLL\r\n", i }' >"$1/InWcopy.ini"
}

# fresh_device DIR: \Windows and an empty registry of the demo's shape.
fresh_device() {
  rm -rf "$1"
  mkdir -p "$1/files/Windows" "$1/files/Program Files/Zentrova"
  cp demo/device/registry.reg "$1/registry.reg"
}

# peak_kib COMMAND...: the maximum resident set size of one run, in KiB.
peak_kib() {
  /usr/bin/time -v "$@" 2>"$work/time.txt" >/dev/null || true
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# measure TOOL LINES: the median peak of RUNS runs.
measure() {
  local tool=$1 lines=$2 package=$work/package-$2
  [ -d "$package" ] || make_package "$package" "$lines"
  for _ in $(seq "$runs"); do
    fresh_device "$work/device"
    if [ "$tool" = setupsim ]; then
      peak_kib "$setupsim" install --device "$work/device" --package "$package"
    elif [ "$tool" = "setupsim --json" ]; then
      peak_kib "$setupsim" install --device "$work/device" --package "$package" --json
    else
      cp "$package/InWcopy.ini" "$work/device/files/Windows/InWcopy.ini"
      peak_kib "$pass_once" "$work/device/files"
    fi
  done | median
}

status=0
printf '%-18s %14s %14s %12s %s\n' "peak RSS (KiB)" "10 lines" "100,000 lines" "growth" ""
for tool in setupsim "setupsim --json" pass_once; do
  small=$(measure "$tool" 10)
  large=$(measure "$tool" 100000)
  growth=$((large - small))
  # install remembers 20,000 names as check does, for the text report and
  # the JSON document alike: 8 MiB.
  limit=$([ "$tool" != pass_once ] && echo $((8 * 1024)) || echo "$limit_kib")
  verdict=$([ "$growth" -le "$limit" ] && echo "within $((limit / 1024)) MiB" || echo "MORE than $((limit / 1024)) MiB")
  printf '%-18s %14s %14s %12s %s\n' "$tool" "$small" "$large" "$growth" "$verdict"
  if [ "$growth" -gt "$limit" ]; then status=1; fi
done
echo "(medians of $runs runs each; $(nproc) cores online)"

# check and explain read the list line by line and write as they go: a
# million lines within 8 MiB of ten, text and JSON alike.
list_kib=$((8 * 1024))
make_package "$work/list-10" 10
make_package "$work/list-1000000" 1000000
measure_list() {
  for _ in $(seq "$runs"); do
    peak_kib "$setupsim" "$@"
  done | median
}
printf '\n%-18s %14s %14s %12s %s\n' "peak RSS (KiB)" "10 lines" "1,000,000 lines" "growth" ""
for command in "check" "check --json" "explain" "explain --json"; do
  # shellcheck disable=SC2086 # the command's words are meant to split
  small=$(measure_list $command "$work/list-10/InWcopy.ini")
  # shellcheck disable=SC2086
  large=$(measure_list $command "$work/list-1000000/InWcopy.ini")
  growth=$((large - small))
  verdict=$([ "$growth" -le "$list_kib" ] && echo "within 8 MiB" || echo "MORE than 8 MiB")
  printf '%-18s %14s %14s %12s %s\n' "$command" "$small" "$large" "$growth" "$verdict"
  [ "$growth" -le "$list_kib" ] || status=1
done
exit $status
