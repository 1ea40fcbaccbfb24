#!/usr/bin/env bash
# Builds and runs every test: libvelmar.so and its tests (with formatting and
# clang-tidy), the unit and real-thread tests under AddressSanitizer with UBSan
# and under ThreadSanitizer, and the 32-bit and 64-bit Windows builds (unit
# tests, the DLL in Wine's loader with real threads, its calling convention
# and its PE tables).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
status=0
for preset in linux linux-aarch64 linux-asan linux-tsan win32 win64; do
    echo "== $preset"
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    ctest --preset "$preset" || status=1
done
exit $status
