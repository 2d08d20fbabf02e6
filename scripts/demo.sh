#!/usr/bin/env bash
# Sets up what is missing, builds, and installs the demo package on a fresh
# copy of the demo device, showing setupsim's report. Options after the
# script's name go to `setupsim install` (--trace, --json, --dry-run...).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh build
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target setupsim setup_module >/dev/null

work=build/demo-device
rm -rf "$work"
cp -r demo/device "$work"
status=0
build/default/sim/setupsim install --device "$work" --package demo/package "$@" || status=$?
if [[ " $* " != *" --json "* ]]; then
  echo
  echo "setupsim exited $status; the device after the run is in $work."
  echo "Next: build/default/sim/setupsim check demo/broken/InWcopy.ini   (a move list with mistakes)"
fi
exit $status
