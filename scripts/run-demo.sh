#!/usr/bin/env bash
# Builds the library and its demo host and runs the demo: two counting threads
# paused and continued through the library.
#   scripts/run-demo.sh [win32|win64|linux]
#     win32 (the default)  the 32-bit Velmar.dll and pair_demo.exe, run under Wine
#     win64                the 64-bit Velmar.dll and pair_demo.exe, run under Wine
#     linux                libvelmar.so and linux_pair_demo, run natively
set -euo pipefail
cd "$(dirname "$0")/.."
target="${1:-win32}"
case "$target" in
    win32 | win64)
        scripts/install-deps.sh
        cmake --preset "$target"
        cmake --build --preset "$target" --target pair_demo
        echo
        "build/$target/wine-run" "build/$target/pair_demo.exe"
        ;;
    linux)
        scripts/install-deps.sh
        cmake --preset linux
        cmake --build --preset linux --target linux_pair_demo
        echo
        build/linux/linux_pair_demo
        ;;
    *)
        echo "usage: $0 [win32|win64|linux]" >&2
        exit 2
        ;;
esac
