#!/usr/bin/env bash
# Checks a device build of SETUP.dll (a build folder of a ce-* preset): its
# headers, tables and relocations (check_device_dll), and for ARM the code
# itself: no blx anywhere (ARMv4 and ARMv4T have none), and for ARMv4 no bx
# either (StrongARM has none; the ARMv4I build branches with it on purpose).
#
#   check_device_build.sh CHECK_DEVICE_DLL BUILD_DIR MACHINE CE_VERSION
set -euo pipefail
usage="usage: check_device_build.sh CHECK_DEVICE_DLL BUILD_DIR MACHINE CE_VERSION"
checker=${1:?$usage}
dir=${2:?$usage}
machine=${3:?$usage}
version=${4:?$usage}

status=0
"$checker" --machine "$machine" --ce-version "$version" \
  "$dir/SETUP.dll" "$dir/rebased/SETUP.dll" "$dir/SETUP.dll.map" || status=1

if [ -f "$dir/SETUP.dll.elf" ]; then
  objdump=$(command -v llvm-objdump || command -v llvm-objdump-14)
  # The ELF the image was written from knows code from literal pools.
  # Decoded as ARMv5TE, which has bx and blx, so that neither hides as unknown.
  code=$("$objdump" -d --no-show-raw-insn --triple=armv5te-none-eabi "$dir/SETUP.dll.elf")
  blx=$(grep -cE $'\tblx\t' <<<"$code" || true)
  bx=$(grep -cE $'\tbx\t' <<<"$code" || true)
  if [ "$blx" -eq 0 ]; then echo "PASS no blx: none in the code"; else echo "FAIL no blx: $blx"; status=1; fi
  if [ "$machine" = "0x1C0" ]; then
    if [ "$bx" -eq 0 ]; then echo "PASS no bx (StrongARM has none): none"; else echo "FAIL no bx: $bx"; status=1; fi
  else
    echo "PASS interworking: $bx bx (returns and the thunks' branches)"
  fi
fi
exit $status
