#!/usr/bin/env bash
# Builds the library and its demo host and runs the demo: two counting threads
# paused and continued through the library.
#
#   scripts/run-demo.sh          the 32-bit Velmar.dll and its host under Wine (preset win32)
#   scripts/run-demo.sh win64    the 64-bit Velmar.dll and its host under Wine (preset win64)
#   scripts/run-demo.sh win-arm64
#                                the Arm64 Velmar.dll and its host under arm64 Wine
#                                in qemu-user (preset win-arm64)
#   scripts/run-demo.sh linux    libvelmar.so and its host, natively (preset linux)
#   scripts/run-demo.sh linux-aarch64
#                                libvelmar.so and its host for 64-bit Arm Linux,
#                                under qemu-user (preset linux-aarch64)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-win32}"
case "$preset" in
    win32 | win64 | win-arm64 | linux | linux-aarch64) ;;
    *)
        echo "usage: $0 [win32|win64|win-arm64|linux|linux-aarch64]" >&2
        exit 2
        ;;
esac
scripts/install-deps.sh
cmake --preset "$preset"
if [ "$preset" = linux ]; then
    cmake --build --preset linux --target linux_pair_demo
    echo
    build/linux/linux_pair_demo
elif [ "$preset" = linux-aarch64 ]; then
    cmake --build --preset linux-aarch64 --target linux_pair_demo
    echo
    qemu-aarch64 -L /usr/aarch64-linux-gnu build/linux-aarch64/linux_pair_demo
else
    cmake --build --preset "$preset" --target pair_demo
    echo
    "build/$preset/wine-run" "build/$preset/pair_demo.exe"
fi
