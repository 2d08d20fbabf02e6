#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for the given needs, and
# nothing when all is there already.
#   bootstrap.sh [build] [windows] [device] [fuzz] [bench] [validators] [browser]
set -euo pipefail

# clang, lld and qemu-user-static: setupsim runs a cabinet's own setup DLL
# through the loaders clang makes, under the static qemu.
packages=(cmake g++ make pkg-config googletest libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev libicu-dev
          binutils libmspack-dev libgcab-dev libexpat1-dev cabextract clang lld qemu-user-static)
for need in "$@"; do
  case "$need" in
    build) ;;
    windows) packages+=(g++-mingw-w64 wine64 wine fonts-wine xvfb xauth) ;;
    device) packages+=(llvm g++-mingw-w64-i686) ;;  # the device builds: llvm-objcopy for ARM, mingw-w64 for x86
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    bench) packages+=(libbenchmark-dev strace time) ;;
    validators) packages+=(nodejs npm) ;;  # then scripts/validators.sh fetches the validators themselves
    browser) packages+=(chromium fonts-dejavu-core fonts-ipafont-gothic) ;;  # the fleet page's tests; scripts/browser.sh
    *) echo "bootstrap.sh: unknown need '$need' (build, windows, device, fuzz, bench, validators, browser)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "bootstrap: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
