#!/usr/bin/env bash
# Installs the tools the tests hold setupsim's CI reports to, from the npm
# registry into build/validators (not committed):
#   @microsoft/sarif-multitool  SARIF's authors' validator (`validate`: their
#                               rules), which ships the official 2.1.0 schema
#   ajv-cli, ajv-formats        a JSON-schema validator, for that schema
#   junit2json                  a JUnit XML reader, as CI systems read the file
# Nothing when they are there already. When the registry cannot be reached it
# says so and exits 0: the validation tests then skip with that message.
set -uo pipefail
cd "$(dirname "$0")/.."

dir=build/validators
sarif=$dir/node_modules/@microsoft/sarif-multitool-linux/Sarif.Multitool
junit=$dir/node_modules/.bin/junit2json
ajv=$dir/node_modules/.bin/ajv
if [ -x "$sarif" ] && [ -x "$junit" ] && [ -x "$ajv" ] && [ -d "$dir/node_modules/ajv-formats" ]; then
  exit 0
fi
# A node that carries its own npm (as some nodejs builds do) needs nothing from apt.
command -v npm >/dev/null || scripts/bootstrap.sh validators || { echo "validators: node and npm could not be installed; the validation tests will skip"; exit 0; }
mkdir -p "$dir"
echo "validators: installing @microsoft/sarif-multitool, ajv-cli, ajv-formats and junit2json into $dir"
if ! npm install --prefix "$dir" --no-audit --no-fund --no-save --loglevel=error \
    @microsoft/sarif-multitool@5.7.0 ajv-cli@5.0.0 ajv-formats@3.0.1 junit2json@4.0.0 </dev/null >"$dir/npm.log" 2>&1; then
  echo "validators: the npm registry cannot be reached (see $dir/npm.log); the validation tests will skip"
  exit 0
fi
# The package's own install step makes the tool executable; npm may hold
# install steps back, so do it here.
chmod u+x "$sarif"
