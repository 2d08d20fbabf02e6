#!/usr/bin/env bash
# The device builds: SETUP.dll for Windows CE on ARMv4, ARMv4I and x86,
# each checked at its boundary (headers, imports, exports, relocations, the
# ARM code's branches), built twice to the same bytes, and every scenario
# played on it under qemu-user (the project's loader, the bridge to the
# stand-in) and compared with the host module, scenario by scenario; every
# scenario again through a cabinet shipping the build as its .999, installed
# by setupsim with the shipped binary and with the host module, the two
# reports and devices compared; then the loader's own tests. Warnings are
# errors.
#
#   preset      processor run as                 CE version
#   ce-armv4    ARMv4, qemu-arm -cpu sa1110      3.00
#   ce-armv4i   ARMv4I, qemu-arm -cpu pxa255     4.20
#   ce-x86      x86, qemu-i386 -cpu 486          4.20
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/bootstrap.sh device

# The host build brings the scenario runner, the boundary check and the
# loaders; the loaders need the clang that bootstrap may just have installed.
host_build=${ZS_HOST_BUILD:-build/default}
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target scenario_runner setup_module setupsim check_device_dll \
  device_dll_tests cabinet_scenarios zs-loader-armv4 zs-loader-armv4t zs-loader-i386

declare -A machine=([ce-armv4]=0x1C0 [ce-armv4i]=0x1C2 [ce-x86]=0x14C)
declare -A version=([ce-armv4]=3.00 [ce-armv4i]=4.20 [ce-x86]=4.20)
declare -A arch=([ce-armv4]=strongarm [ce-armv4i]=arm920 [ce-x86]=i386)  # pack --arch for its cabinets
status=0
for preset in ce-armv4 ce-armv4i ce-x86; do
  echo "--- $preset: build"
  cmake --preset "$preset" -DZS_WERROR=ON >/dev/null
  cmake --build --preset "$preset"
  echo "--- $preset: boundary"
  tests/boundary/check_device_build.sh "$host_build/tests/check_device_dll" "build/$preset" \
    "${machine[$preset]}" "${version[$preset]}" || status=1
  echo "--- $preset: the same bytes from a second build"
  again=$(mktemp -d)
  cmake -S . -B "$again" --toolchain "cmake/$preset.cmake" -DZS_WERROR=ON >/dev/null
  cmake --build "$again" >/dev/null
  if cmp "build/$preset/SETUP.dll" "$again/SETUP.dll"; then
    echo "PASS the same bytes: $(wc -c <"build/$preset/SETUP.dll") bytes, built twice"
  else
    echo "FAIL the same bytes: a second build differs"
    status=1
  fi
  rm -rf "$again"
  echo "--- $preset: scenarios under qemu-user, compared with the host module"
  tests/device/compare_device_runs.sh "$host_build/tests/scenario_runner" "$host_build/SETUP.so" \
    "build/$preset/SETUP.dll" scenarios || status=1
  echo "--- $preset: every scenario through a cabinet, the shipped .999 against the host module"
  "$host_build/tests/cabinet_scenarios" "$host_build/sim/setupsim" "$host_build/SETUP.so" "build/$preset/SETUP.dll" \
    "${arch[$preset]}" scenarios/*.scn | grep -v '^PASS ' || status=1
done

echo "--- the loader and the bridge"
ZS_CE_BUILDS="$PWD/build" "$host_build/tests/device_dll_tests" || status=1
exit $status
