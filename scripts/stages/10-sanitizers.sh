#!/usr/bin/env bash
# Builds the module, the stand-in, setupsim and the tests with
# AddressSanitizer and UndefinedBehaviorSanitizer (the asan preset,
# build/asan), warnings as errors, and runs the whole host test suite
# under them.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset asan -DZS_WERROR=ON >/dev/null
cmake --build --preset asan -j2
ctest --preset asan
