#!/usr/bin/env bash
# hostile.sh - setupsim on the bad-input table's large and deep inputs
# (tests/badinput/large_input_test.cpp, inf_input_test.cpp), each on a fresh copy of the demo
# device: the exit code, the wall time, the processor time (user and
# system) and the peak resident memory of each run, measured with
# /usr/bin/time. The goal is 2 seconds and 256 MiB for every one; the script
# reports, it does not judge: on a shared machine the wall time is mostly
# waiting for a core, so the load average is printed first.
#
#   bench/hostile.sh [BUILD_DIR]        (default build/perf)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/perf}

scripts/bootstrap.sh build bench
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target setupsim setup_module write_hostile_inputs zs-loader-i386 >/dev/null
setupsim=$(realpath "$build/sim/setupsim")

work=$(mktemp -d "${TMPDIR:-/tmp}/zs-hostile.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bench/write_hostile_inputs" "$work/inputs" demo/device/registry.reg

# measure NAME ARGS...: one run on a fresh device, its figures as a row.
measure() {
  local name="$1"
  shift
  rm -rf "$work/device"
  cp -r demo/device "$work/device"
  [ -f "$work/registry" ] && cp "$work/registry" "$work/device/registry.reg"
  local status=0
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$setupsim" "$@" >"$work/out" 2>"$work/err" || status=$?
  read -r seconds user system kib < <(tail -1 "$work/time")  # after "Command exited with ..."
  printf '| %s | `%s` | %s | %s | %s | %s |\n' "$name" "$1" "$status" "$seconds" \
    "$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')" "$((kib / 1024))"
}

echo "load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
echo
echo "| input | command | exit | wall s | CPU s | peak MiB |"
echo "|---|---|---|---|---|---|"
# The cabinets' .999 exports the hooks and holds no code: the host module answers them.
for cab in "$work"/inputs/*.cab; do
  name=$(basename "$cab" .cab)
  rm -f "$work/registry"
  measure "$name" check "$cab"
  measure "$name" install --device "$work/device" --package "$cab" --hooks host
done
# Setup DLLs written to misbehave, run as the cabinet's own in their sandbox
# with the default bound on a hook (1.5 s).
for cab in "$work"/inputs/dll/*.cab; do
  rm -f "$work/registry"
  measure "setup DLL: $(basename "$cab" .cab | tr _ ' ')" install --device "$work/device" --package "$cab"
done
for reg in "$work"/inputs/*.reg; do
  name=$(basename "$reg" .reg)
  cp "$reg" "$work/registry"
  measure "$name.reg" install --device "$work/device" --package demo/package
done
# Information files, their sources beside them: check, and install of the
# cabinet each stands for.
cp -r demo/package "$work/inputs/package"
rm -f "$work/registry"
for inf in "$work"/inputs/*.inf; do
  name=$(basename "$inf" .inf)
  measure "$name" check "$inf"
  measure "$name" install --device "$work/device" --package "$inf" --hooks host
done
# A cabinet of 65,535 values beside a registry of 200,000.
cp "$work/inputs/values_200000.reg" "$work/registry"
measure "values_65535 beside values_200000.reg" install --device "$work/device" --package "$work/inputs/values_65535.cab"
