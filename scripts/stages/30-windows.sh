#!/usr/bin/env bash
# The Windows build: SETUP.dll for x86_64 and i686 with mingw-w64, a check
# of both DLLs' export and import tables, the conformance tables against
# real Win32 under Wine, and the shared scenarios played under Wine and
# compared with the host runner, scenario by scenario. Warnings are errors.
#
# The i686 DLL runs under Wine only where 32-bit Wine (wine32) is
# installed; elsewhere its tables are checked and the run is left out.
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
exit $status
