#!/usr/bin/env bash
# Runs the Windows scenario runner under Wine: a new throwaway Wine prefix,
# a virtual X display so that message boxes are real windows, every
# scenario in one Wine process, and nothing left running or lying about
# afterwards.
#
#   run_under_wine.sh PATH/windows_scenario_runner.exe SCENARIO_DIR [RUNNER OPTIONS]
#   run_under_wine.sh PATH/PROGRAM.exe -- [OPTIONS]     (no scenarios: the conformance tables)
#
# The DLLs beside the runner (SETUP.dll, and the runner's test modules) go
# with it. Exit status: the runner's; 77 when this machine's Wine cannot
# run the runner's architecture; 2 when Wine or the display cannot be set up.
set -euo pipefail
runner=${1:?usage: run_under_wine.sh RUNNER.exe SCENARIO_DIR [RUNNER OPTIONS]}
scenarios=${2:?usage: run_under_wine.sh RUNNER.exe SCENARIO_DIR [RUNNER OPTIONS]}
shift 2
runner=$(realpath "$runner")
[ "$scenarios" = "--" ] || scenarios=$(realpath "$scenarios")

say() { echo "run_under_wine: $*" >&2; }

# The PE header's machine field tells which Wine loader can run the runner.
pe_machine() {
  local offset
  offset=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  od -An -tx2 -j$((offset + 4)) -N2 "$1" | tr -d ' '
}
case "$(pe_machine "$runner")" in
  8664) loaders=(/usr/lib/wine/wine64 "$(command -v wine64 || true)") ;;
  014c) loaders=(/usr/lib/wine/wine "$(command -v wine32 || true)") ;;
  *) say "$runner is not a Windows program for x86_64 or i686"; exit 2 ;;
esac
wine=
for candidate in "${loaders[@]}"; do
  # A loader that is installed may still not start: a kernel without 32-bit
  # support cannot run the i686 one.
  if [ -n "$candidate" ] && [ -x "$candidate" ] && "$candidate" --version >/dev/null 2>&1; then
    wine=$candidate
    break
  fi
done
if [ -z "$wine" ]; then
  say "no Wine loader that starts for $(basename "$runner")'s architecture here (${loaders[0]}); not run"
  exit 77
fi
for tool in xvfb-run wineserver; do
  command -v "$tool" >/dev/null || { say "$tool is missing (scripts/bootstrap.sh windows installs it)"; exit 2; }
done
[ -f "$(dirname "$runner")/SETUP.dll" ] || { say "no SETUP.dll beside $runner"; exit 2; }

# Wine run by root writes through read-only files, which no Windows and no
# device does; so under root the run belongs to an unprivileged user, with
# the runner, the module and the scenarios copied to a folder of its own.
stage=$(mktemp -d "${TMPDIR:-/tmp}/zentrova-wine.XXXXXX")
mkdir -p "$stage/home" "$stage/run"
cp "$runner" "$(dirname "$runner")"/*.dll "$stage/run/"
[ "$scenarios" = "--" ] || cp "$scenarios"/*.scn "$stage/run/"
as_tester=(env)
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody: "$stage"
  as_tester=(runuser -u nobody -- env)
fi
# Wine takes its ANSI code page and the encoding of Unix file names from the
# locale: C.UTF-8 gives the device's default code page, 1252, and UTF-8
# names on every machine.
wine_env=(LC_ALL=C.UTF-8 HOME="$stage/home" WINEPREFIX="$stage/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINELOADER="$wine")
wine_do() { "${as_tester[@]}" "${wine_env[@]}" "$@"; }
finish() {
  wine_do wineserver -k >/dev/null 2>&1 || true
  rm -rf "$stage"
}
trap finish EXIT

started=$(date +%s)
timeout 300 "${as_tester[@]}" "${wine_env[@]}" sh -c '
  "$WINELOADER" wineboot -i &&
  # Without a window manager, Wine would wait two seconds on every window
  # it hides; unmanaged windows are hidden at once.
  "$WINELOADER" reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f &&
  wineserver -w' </dev/null >/dev/null 2>&1 || { say "wineboot could not make a Wine prefix"; exit 2; }
say "new Wine prefix ready in $(( $(date +%s) - started )) s ($("$wine" --version 2>/dev/null || echo wine))"

# All scenarios in one Wine process; Wine is stopped before the display is.
cd "$stage/run"
files=()
[ "$scenarios" = "--" ] || files=(*.scn)
status=0
timeout 900 "${as_tester[@]}" "${wine_env[@]}" xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
  status=0
  "$WINELOADER" ./"$(basename "$0")" "$@" </dev/null || status=$?
  wineserver -k
  exit $status' "$(basename "$runner")" "$@" "${files[@]}" || status=$?
[ $status -eq 124 ] && say "the runner did not finish within 900 s"
exit $status
