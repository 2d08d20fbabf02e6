#!/usr/bin/env bash
# Plays every scenario on the host module and on a device build of
# SETUP.dll (run by the project's loader under qemu-user, its calls served
# by the same stand-in), and compares them scenario by scenario: both must
# pass, with the same verdicts. Host-only scenarios run on both: the device
# build meets the stand-in's injected faults and code pages as the host
# module does.
#
#   compare_device_runs.sh SCENARIO_RUNNER HOST_MODULE DEVICE_DLL SCENARIO_DIR
#
# Exit status: 0 when both pass every scenario alike, 1 otherwise.
set -euo pipefail
usage="usage: compare_device_runs.sh SCENARIO_RUNNER HOST_MODULE DEVICE_DLL SCENARIO_DIR"
runner=${1:?$usage}
host_module=${2:?$usage}
device_dll=${3:?$usage}
scenarios=${4:?$usage}
here=$(dirname "$0")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
"$runner" --device-dll "$device_dll" "$scenarios"/*.scn | tee "$work/device.out" || status=1
"$runner" --module "$host_module" "$scenarios"/*.scn >"$work/host.out" || status=1
awk -f "$here/../support/verdicts.awk" "$work/device.out" | sort >"$work/device.verdicts"
awk -f "$here/../support/verdicts.awk" "$work/host.out" | sort >"$work/host.verdicts"

if ! diff -u --label host --label device "$work/host.verdicts" "$work/device.verdicts"; then
  echo "the host module and $device_dll disagree (lines above: - host, + device)"
  exit 1
fi
echo "the host module and $device_dll agree on all $(wc -l <"$work/host.verdicts") scenarios"
exit $status
