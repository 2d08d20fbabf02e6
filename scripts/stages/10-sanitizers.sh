#!/usr/bin/env bash
# Builds the module, the stand-in, setupsim and the tests with
# AddressSanitizer and UndefinedBehaviorSanitizer (the asan preset,
# build/asan) and runs the whole host test suite under them.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset asan >/dev/null
cmake --build --preset asan -j2
ctest --preset asan
