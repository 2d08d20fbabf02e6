#!/usr/bin/env bash
# The Windows build: SETUP.dll for x86_64 and i686 with mingw-w64, a check
# of both DLLs' export and import tables, the conformance tables against
# real Win32 under Wine, and the shared scenarios played under Wine and
# compared with the host runner, scenario by scenario. Warnings are errors.
#
# The i686 DLL runs under Wine only where 32-bit Wine (wine32) is
# installed; elsewhere its tables are checked and the run is left out.
#
# Then the x86 CE build's x86_64 twin (preset ce-x86_64: subsystem 9,
# COREDLL.dll its one import), checked at its boundary and played under
# Wine through a COREDLL.dll of the project's own that forwards each call
# to the desktop DLL holding it, and compared with the host runner.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/bootstrap.sh windows

host_build=${ZS_HOST_BUILD:-build/default}
if [ ! -x "$host_build/tests/scenario_runner" ] || [ ! -f "$host_build/SETUP.so" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default -j2 --target scenario_runner setup_module
fi

declare -A objdump=([windows-x64]=x86_64-w64-mingw32-objdump [windows-x86]=i686-w64-mingw32-objdump)
status=0
for preset in windows-x64 windows-x86; do
  echo "--- $preset: build"
  cmake --preset "$preset" -DZS_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j2
  echo "--- $preset: SETUP.dll tables"
  tests/windows/check_dll_tables.sh "${objdump[$preset]}" "build/$preset/SETUP.dll" || status=1
  echo "--- $preset: conformance tables under Wine"
  run=0
  tests/windows/run_under_wine.sh "build/$preset/windows_conformance.exe" -- || run=$?
  if [ $run -eq 77 ]; then
    echo "$preset: not run under Wine: no 32-bit Wine that starts here (wine32:i386 missing, or a kernel without 32-bit support)"
    continue
  fi
  [ $run -eq 0 ] || status=1
  echo "--- $preset: scenarios under Wine"
  run=0
  tests/windows/compare_runners.sh "$host_build/tests/scenario_runner" "$host_build/SETUP.so" \
    "build/$preset/windows_scenario_runner.exe" scenarios || run=$?
  if [ $run -eq 77 ]; then
    echo "$preset: not run under Wine: no 32-bit Wine that starts here (wine32:i386 missing, or a kernel without 32-bit support)"
    continue
  fi
  [ $run -eq 0 ] || status=1
  echo "--- $preset: the runner's own tests"
  tests/windows/runner_selftest.sh "build/$preset/windows_scenario_runner.exe" tests/windows/selftest || status=1
done
echo "--- ce-x86_64: the CE build's twin, build"
cmake --preset ce-x86_64 -DZS_WERROR=ON >/dev/null
cmake --build --preset ce-x86_64
echo "--- ce-x86_64: boundary"
cmake --build --preset default -j2 --target check_device_dll >/dev/null
tests/boundary/check_device_build.sh "$host_build/tests/check_device_dll" build/ce-x86_64 0x8664 4.20 || status=1
echo "--- ce-x86_64: scenarios under Wine through the forwarding COREDLL.dll"
twin=build/ce-x86_64/wine
cp build/windows-x64/windows_scenario_runner.exe build/ce-x86_64/SETUP.dll "$twin/"
run=0
tests/windows/compare_runners.sh "$host_build/tests/scenario_runner" "$host_build/SETUP.so" \
  "$twin/windows_scenario_runner.exe" scenarios || run=$?
[ $run -eq 0 ] || [ $run -eq 77 ] || status=1
exit $status
