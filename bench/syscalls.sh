#!/usr/bin/env bash
# syscalls.sh - the system calls of one pass over a 10,000-line move list,
# under strace: the summary of strace -c, then the reads and seeks made on
# the list's own file descriptor, which should be one of each per line
# (and one more read that finds the end of the list).
#
#   bench/syscalls.sh [BUILD_DIR] [LINES]     (default build/perf, 10000)
# Exit status 0 when the list saw exactly LINES seeks and LINES + 1 reads.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/perf}
lines=${2:-10000}

scripts/bootstrap.sh build bench
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target pass_once >/dev/null
pass_once=$(realpath "$build/bench/pass_once")

work=$(mktemp -d "${TMPDIR:-/tmp}/zs-syscalls.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A device whose list names files that do not exist: each line is read,
# converted and carried out (a failed delete), nothing else happens.
lay_device() {
  rm -rf "$work/files"
  mkdir -p "$work/files/Windows" "$work/files/Program Files/Zentrova"
  awk -v n="$lines" 'BEGIN { for (i = 0; i < n; i++) printf "X,MISSING%06d.DLL\r\n", i }' \
    >"$work/files/Windows/InWcopy.ini"
}

echo "== strace -c: one pass over $lines lines"
lay_device
strace -f -c -o "$work/summary.txt" "$pass_once" "$work/files" >/dev/null
cat "$work/summary.txt"

echo
echo "== the list's file descriptor"
lay_device
strace -f -e trace=openat,read,lseek,close -o "$work/trace.txt" "$pass_once" "$work/files" >/dev/null
# The list is opened read-only; count the calls on its descriptor until it is closed.
awk -v lines="$lines" '
  /openat\(.*InWcopy\.ini", O_RDONLY/ && !fd { split($0, a, "= "); fd = a[2] + 0; open = 1; next }
  open && $0 ~ ("read\\(" fd ",") { reads++; if ($0 ~ /= 0$/) ends++ }
  open && $0 ~ ("lseek\\(" fd ",") { seeks++ }
  open && $0 ~ ("close\\(" fd "\\)") { open = 0 }
  END {
    printf "lines %d  reads %d (of which %d found the end)  seeks %d\n", lines, reads, ends, seeks
    printf "per line: %.4f reads, %.4f seeks\n", (reads - ends) / lines, seeks / lines
    exit !(reads == lines + 1 && ends == 1 && seeks == lines)
  }' "$work/trace.txt"
