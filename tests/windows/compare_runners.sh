#!/usr/bin/env bash
# Plays every scenario with both runners and compares them: the host runner
# on the stand-in device, the Windows runner under Wine. For each scenario
# the Windows runner plays (all but the host-only ones), both must report
# the same verdict with the same problem lines; a difference is a bug in
# the stand-in, the seam or a runner.
#
#   compare_runners.sh HOST_RUNNER HOST_MODULE WINDOWS_RUNNER.exe SCENARIO_DIR
#
# Exit status: 0 when both agree and every shared scenario passes, 1
# otherwise, 77 when this machine's Wine cannot run the Windows runner.
set -euo pipefail
host_runner=${1:?usage: compare_runners.sh HOST_RUNNER HOST_MODULE WINDOWS_RUNNER.exe SCENARIO_DIR}
host_module=${2:?usage: compare_runners.sh HOST_RUNNER HOST_MODULE WINDOWS_RUNNER.exe SCENARIO_DIR}
windows_runner=${3:?usage: compare_runners.sh HOST_RUNNER HOST_MODULE WINDOWS_RUNNER.exe SCENARIO_DIR}
scenarios=${4:?usage: compare_runners.sh HOST_RUNNER HOST_MODULE WINDOWS_RUNNER.exe SCENARIO_DIR}
here=$(dirname "$0")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
"$here/run_under_wine.sh" "$windows_runner" "$scenarios" | tee "$work/windows.out" || status=$?
[ $status -eq 77 ] && exit 77
"$host_runner" --module "$host_module" "$scenarios"/*.scn >"$work/host.out" || true

# One line per scenario: "name<TAB>verdict | problem | problem ...". The
# Windows runner ends its lines with CR LF.
verdicts() {
  tr -d '\r' <"$1" | awk -f "$here/../support/verdicts.awk" | sort
}
verdicts "$work/windows.out" | grep -v $'\tSKIP' >"$work/windows.verdicts" || true
verdicts "$work/host.out" >"$work/host.verdicts"

shared=0
differ=0
while IFS=$'\t' read -r name windows_verdict; do
  shared=$((shared + 1))
  host_verdict=$(awk -F'\t' -v n="$name" '$1 == n {print $2}' "$work/host.verdicts")
  if [ "$host_verdict" != "$windows_verdict" ]; then
    differ=$((differ + 1))
    echo "DISAGREE $name"
    echo "  host:    ${host_verdict:-(not run)}"
    echo "  windows: $windows_verdict"
  fi
done <"$work/windows.verdicts"

if [ $differ -gt 0 ]; then
  echo "the runners disagree on $differ of $shared shared scenarios"
  exit 1
fi
echo "the host and Windows runners agree on all $shared shared scenarios"
exit $status
