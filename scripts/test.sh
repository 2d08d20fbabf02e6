#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test: the host build's
# CTest suite, then each stage in scripts/stages/ in order. Every stage runs
# even when an earlier one failed; the closing line counts them, and the
# exit status is 0 only when all passed.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh build || exit 2
scripts/validators.sh  # the SARIF and JUnit validators; their tests skip without them
scripts/browser.sh     # chromium and playwright-core for the fleet page; its tests skip without them

passed=0
failed=0
failures=()
run_stage() {
  local name=$1
  shift
  echo "==> $name"
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$name")
  fi
}

# Warnings are errors here (ZS_WERROR), so that none creeps in. The option
# is off in the presets, so that a newer compiler's new warning does not stop
# a build of one's own; it stays in build/default's cache after this run
# (-DZS_WERROR=OFF turns it off there).
host_suite() {
  cmake --preset default -DZS_WERROR=ON >/dev/null &&
    cmake --build --preset default -j"$(nproc)" &&
    ctest --preset default
}
run_stage host host_suite
for stage in scripts/stages/*.sh; do
  [ -e "$stage" ] || continue
  run_stage "$(basename "$stage" .sh)" bash "$stage"
done

echo
[ $failed -eq 0 ] || echo "failed stages: ${failures[*]}"
echo "stages: $passed passed, $failed failed"
[ $failed -eq 0 ]
