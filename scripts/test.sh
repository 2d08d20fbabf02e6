#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test: the host build's
# CTest suite, then each stage in scripts/stages/ in order.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh build
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)"
ctest --preset default

for stage in scripts/stages/*.sh; do
  [ -e "$stage" ] || continue
  echo "==> $(basename "$stage" .sh)"
  bash "$stage"
done
