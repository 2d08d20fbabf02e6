#!/usr/bin/env bash
# Checks a built SETUP.dll's tables: its export directory is named
# "SETUP.dll" and holds exactly the three hooks, undecorated; it imports
# exactly the calls the module makes, from the system DLLs that hold them
# and the C runtime (wcscpy, wcscat); no toolchain runtime DLL is needed.
#
#   check_dll_tables.sh OBJDUMP PATH/SETUP.dll
set -euo pipefail
objdump=${1:?usage: check_dll_tables.sh OBJDUMP PATH/SETUP.dll}
dll=${2:?usage: check_dll_tables.sh OBJDUMP PATH/SETUP.dll}

expected_name="SETUP.dll"
expected_exports="Install_Exit Install_Init Uninstall_Init"
# DLL:function, one import a line, sorted; DLL names compared upper-case.
expected_imports="ADVAPI32.DLL:RegDeleteTreeW
KERNEL32.DLL:CloseHandle
KERNEL32.DLL:CopyFileW
KERNEL32.DLL:CreateFileW
KERNEL32.DLL:DeleteFileW
KERNEL32.DLL:GetLastError
KERNEL32.DLL:MultiByteToWideChar
KERNEL32.DLL:ReadFile
KERNEL32.DLL:SetFilePointer
MSVCRT.DLL:wcscat
MSVCRT.DLL:wcscpy
USER32.DLL:MessageBoxW
USER32.DLL:SetForegroundWindow"

tables=$("$objdump" -p "$dll")
status=0
oneline() { if [ -z "$1" ]; then echo "(none)"; else tr '\n' ' ' <<<"$1" | sed 's/ $//'; fi; }
check() {  # what expected got
  if [ "$2" == "$3" ]; then
    echo "PASS $1: $(oneline "$3")"
  else
    echo "FAIL $1"
    echo "  expected: $(oneline "$2")"
    echo "  got:      $(oneline "$3")"
    status=1
  fi
}

# "Name   <rva> SETUP.dll" in the export directory's header.
name=$(awk '/^The Export Tables/ {inexp=1} inexp && $1 == "Name" {print $3; exit}' <<<"$tables")
check "export directory name" "$expected_name" "$name"

exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {on=1; next}
               on && NF == 0 {on=0}
               on {print $NF}' <<<"$tables" | sort | tr '\n' ' ' | sed 's/ $//')
check "exports" "$expected_exports" "$exports"

imports=$(awk '/DLL Name:/ {dll=toupper($3); inimp=1; next}
               inimp && /Hint\/Ord/ {next}
               inimp && NF == 0 {inimp=0; next}
               inimp && NF >= 3 {print dll ":" $3}' <<<"$tables" | sort)
check "imports" "$expected_imports" "$imports"

runtime=$(grep -ioE 'DLL Name: *(libgcc|libstdc\+\+|libwinpthread)[^ ]*' <<<"$tables" || true)
check "toolchain runtime DLLs" "" "$runtime"
exit $status
