#!/usr/bin/env bash
# The Windows runner's own tests, under Wine: a module that misbehaves on
# purpose (STUBBORN.dll) and a module that is not there must each end in
# clear failures that name their scenario, within the time bound, and the
# run must go on after them.
#
#   runner_selftest.sh PATH/windows_scenario_runner.exe SELFTEST_DIR
set -euo pipefail
runner=${1:?usage: runner_selftest.sh RUNNER.exe SELFTEST_DIR}
cases=${2:?usage: runner_selftest.sh RUNNER.exe SELFTEST_DIR}
here=$(dirname "$0")

status=0
transcript=""
expect_lines() {  # output, then the lines it must hold, in order
  local output=$1 rest
  shift
  rest=$(tr -d '\r' <<<"$output")
  for line in "$@"; do
    if ! grep -qF -- "$line" <<<"$rest"; then
      echo "FAIL runner self-test: missing or out of order: $line"
      status=1
      continue
    fi
    rest=$(awk -v l="$line" 'found {print} !found && index($0, l) {found=1}' <<<"$rest")
  done
}

run() {  # expected exit status, runner options...
  local want=$1 got=0 output
  shift
  output=$("$here/run_under_wine.sh" "$runner" "$cases" "$@" 2>&1) || got=$?
  transcript+="\$ windows_scenario_runner $*"$'\n'"$output"$'\n'
  if [ "$got" -eq 77 ]; then echo "$output"; exit 77; fi
  if [ "$got" -ne "$want" ]; then
    echo "FAIL runner self-test: exit status $got, expected $want"
    status=1
  fi
  last_output=$output
}

started=$(date +%s)
run 1 --module STUBBORN.dll --timeout 3
expect_lines "$last_output" \
  "FAIL a_unparsable" "a_unparsable.scn:2: unknown expectation \"frobnicated\"" \
  "FAIL b_hook_never_returns" "Install_Exit did not return within 3 s" \
  "PASS c_after_a_stuck_hook" \
  "FAIL d_box_never_appears" "message boxes: expected 1, got 0" \
  "FAIL e_missing_hook" "the module exports no Uninstall_Init" \
  "SKIP f_host_only" \
  "1 passed, 4 failed"

run 1 --module NOSUCH.dll
expect_lines "$last_output" \
  "FAIL c_after_a_stuck_hook" "cannot load NOSUCH.dll (error 126)" \
  "0 passed, 5 failed"

# The runs fail on purpose; their output is shown only when they fail
# in another way than the one expected.
if [ $status -eq 0 ]; then
  echo "PASS runner self-test: a bad scenario, a stuck hook, a missing box, a missing hook and a" \
       "missing module each failed their scenarios alone ($(( $(date +%s) - started )) s)"
else
  echo "$transcript"
fi
exit $status
