#!/usr/bin/env bash
# Builds Velmar.dll and the demo host for Windows and runs the demo under
# Wine: two counting threads paused and continued through the library.
#
#   scripts/run-demo.sh          the 32-bit DLL and host (preset win32)
#   scripts/run-demo.sh win64    the 64-bit DLL and host (preset win64)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-win32}"
case "$preset" in
    win32 | win64) ;;
    *)
        echo "usage: $0 [win32|win64]" >&2
        exit 2
        ;;
esac
scripts/install-deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset" --target pair_demo
echo
"build/$preset/wine-run" "build/$preset/pair_demo.exe"
