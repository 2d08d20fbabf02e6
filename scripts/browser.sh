#!/usr/bin/env bash
# Installs what the fleet page's browser tests drive (tests/page/):
#   chromium                Debian's headless browser, with fonts for Latin and
#                           Japanese text (scripts/bootstrap.sh browser)
#   playwright-core         the client that drives it, from the npm registry,
#                           into build/browser (not committed); it downloads no
#                           browser of its own: the tests give it chromium's path
# Nothing when they are there already. When either cannot be installed it
# says so and exits 0: the browser tests then skip with that message.
set -uo pipefail
cd "$(dirname "$0")/.."

dir=build/browser
client=$dir/node_modules/playwright-core/package.json
# ZS_CHROMIUM names a browser of one's own; else Debian's, installed here.
if [ -z "${ZS_CHROMIUM:-}" ]; then
  scripts/bootstrap.sh browser ||
    echo "browser: chromium could not be installed (apt); the browser tests will skip"
fi
[ -f "$client" ] && exit 0
# A node that carries its own npm (as some nodejs builds do) needs nothing from apt.
command -v npm >/dev/null || scripts/bootstrap.sh validators ||
  { echo "browser: node and npm could not be installed; the browser tests will skip"; exit 0; }
mkdir -p "$dir"
echo "browser: installing playwright-core into $dir"
if ! npm install --prefix "$dir" --no-audit --no-fund --no-save --loglevel=error \
    playwright-core@1.65.1 </dev/null >"$dir/npm.log" 2>&1; then
  echo "browser: the npm registry cannot be reached (see $dir/npm.log); the browser tests will skip"
fi
exit 0
