#!/usr/bin/env bash
# Checks the built host module's boundary: it exports exactly the three
# hooks, and what it needs from outside is only the core library's calls
# plus the toolchain's housekeeping (no allocator, no C library call).
set -euo pipefail
module=${1:?usage: check_module.sh PATH/SETUP.so}

expected_exports="Install_Exit Install_Init Uninstall_Init"
allowed="CloseHandle
CopyFileW
CreateFileW
DeleteFileW
GetLastError
MessageBoxW
MultiByteToWideChar
ReadFile
RegDeleteKeyW
SetFilePointer
SetForegroundWindow
wcscat(char16_t*, char16_t const*)
wcscpy(char16_t*, char16_t const*)
_ITM_deregisterTMCloneTable
_ITM_registerTMCloneTable
__cxa_finalize
__gmon_start__"

status=0
exports=$(nm -D --defined-only "$module" | awk '$2 ~ /^[TtWwDdBbRr]$/ {print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$exports" != "$expected_exports" ]; then
  echo "FAIL exports: expected \"$expected_exports\", got \"$exports\""
  status=1
else
  echo "PASS exports: $exports"
fi

while IFS= read -r symbol; do
  [ -z "$symbol" ] && continue
  if grep -qxF -- "$symbol" <<<"$allowed"; then
    continue
  fi
  echo "FAIL undefined symbol outside the core library: $symbol"
  status=1
done < <(nm -D --undefined-only "$module" | awk '{ $1=""; sub(/^ /, ""); print }' | c++filt)

needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ' | sed 's/ $//')
if [ "$needed" != "libcoredll.so" ]; then
  echo "FAIL needed libraries: expected \"libcoredll.so\", got \"$needed\""
  status=1
else
  echo "PASS needed libraries: $needed"
fi
[ $status -eq 0 ] && echo "PASS undefined symbols: core library calls and housekeeping only"
exit $status
