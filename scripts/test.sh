#!/usr/bin/env bash
# Installs what is missing, builds the debug preset (AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs every test through CTest; then builds the concurrency tests under ThreadSanitizer and
# runs them; then builds the fuzz targets (clang-16, libFuzzer) and runs each for a short while
# from its corpus (FUZZ_SECONDS, default 25).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

cmake --preset debug
cmake --build --preset debug -j "$jobs"
ctest --preset debug -j "$jobs"

cmake --preset tsan
cmake --build --preset tsan -j "$jobs" --target concurrency_tests
# ThreadSanitizer needs a smaller address-space randomisation on some kernels.
setarch "$(uname -m)" -R ctest --preset tsan -j "$jobs"

bash scripts/fuzz.sh
