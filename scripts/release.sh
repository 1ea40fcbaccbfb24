#!/usr/bin/env bash
# Builds every shipped preset in Release (win32, win64, linux), packs them into
# build/release/Velmar-<version>.zip with build/release/SHA256SUMS beside it,
# and tests the zip from the outside: unpacked into an empty folder, its files
# and checksums checked, and C hosts built against it with find_package(Velmar)
# natively and with both mingw-w64 toolchains, run against its libraries (the
# Windows ones under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
for preset in win32 win64 linux; do
    echo "== $preset"
    cmake --preset "$preset" -DCMAKE_BUILD_TYPE=Release
    cmake --build --preset "$preset"
done
echo "== release"
cmake --preset release
cmake --build --preset release
ctest --preset release
echo
ls -l build/release/Velmar-*.zip
cat build/release/SHA256SUMS
