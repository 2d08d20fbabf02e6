#!/usr/bin/env bash
# Sets up what is missing, builds, and installs the demo package on a fresh
# copy of the demo device, showing setupsim's report. Then builds a cabinet
# of the same package from its .inf (demo/zentrova.inf, the CAB Wizard's
# information file) for StrongARM, with the device's own SETUP.dll (the
# ce-armv4 build) as its .999, checks it, and installs it on another fresh
# copy of the device. Last, a cabinet of the fleet's package, with the x86
# CE build as its .999, is tried on the demo fleet (demo/fleet), one dry
# run a device image, its results also written as a page
# (build/demo-fleet.html). Options
# after the script's name go to the first `setupsim install` (--trace,
# --json, --dry-run...); with --json only that install runs.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh build
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target setupsim setup_module >/dev/null
setupsim=build/default/sim/setupsim

work=build/demo-device
rm -rf "$work"
cp -r demo/device "$work"
status=0
"$setupsim" install --device "$work" --package demo/package "$@" || status=$?
if [[ " $* " == *" --json "* ]]; then
  exit $status
fi
echo
echo "setupsim exited $status; the device after the run is in $work."

# The same package as a Windows CE installation cabinet, with the device
# builds of SETUP.dll (clang and ld.lld for ARM, mingw-w64 for x86).
scripts/bootstrap.sh device
for preset in ce-armv4 ce-x86; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" >/dev/null 2>&1 ||
    { echo "demo: the $preset build failed: cmake --build --preset $preset shows why" >&2; exit 2; }
done
fleetdll=build/ce-x86/SETUP.dll
cabinet=build/demo.cab
cabdevice=build/demo-device-cab
rm -rf "$cabdevice"
cp -r demo/device "$cabdevice"
echo
echo "\$ setupsim pack demo/zentrova.inf --cpu ARMV4 --source-root . --output $cabinet"
cabstatus=0
"$setupsim" pack demo/zentrova.inf --cpu ARMV4 --source-root . --output "$cabinet" || cabstatus=$?
echo
echo "\$ setupsim check $cabinet"
"$setupsim" check "$cabinet" || cabstatus=$?
echo
echo "\$ setupsim install --device $cabdevice --package $cabinet"
"$setupsim" install --device "$cabdevice" --package "$cabinet" || cabstatus=$?
echo
echo "The cabinet's run exited $cabstatus; the device after it is in $cabdevice."

# The fleet: git keeps no read-only mode, so the image whose older helper
# cannot be replaced gets it on a copy of the fleet.
fleetcab=build/fleet.cab
fleet=build/demo-fleet
rm -rf "$fleet"
cp -r demo/fleet "$fleet"
chmod 0444 "$fleet/locked-helper/files/Windows/HELPER.DLL"
"$setupsim" pack demo/fleet-package --output "$fleetcab" --app Zentrova --provider QUORM --setup-dll "$fleetdll" --arch i386 \
  >/dev/null || { echo "demo: the fleet's cabinet could not be built" >&2; exit 2; }
echo
fleetpage=build/demo-fleet.html
echo "\$ setupsim fleet --package $fleetcab --devices $fleet --html $fleetpage"
fleetstatus=0
"$setupsim" fleet --package "$fleetcab" --devices "$fleet" --html "$fleetpage" || fleetstatus=$?
echo
echo "The fleet exited $fleetstatus (1: some device did not show \"Setup finished.\", as this fleet is made to show)."
echo "The fleet's page: $fleetpage (one file; open it in a browser, or mail it)."
echo "Next: $setupsim check demo/broken/InWcopy.ini   (a move list with mistakes)"
[ "$status" -ne 0 ] && exit $status
[ "$cabstatus" -ne 0 ] && exit $cabstatus
[ "$fleetstatus" -le 1 ] || exit $fleetstatus
exit 0
