#!/usr/bin/env bash
# Builds Velmar.dll and the demo host for 32-bit Windows and runs the demo
# under Wine: two counting threads paused and continued through the library.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset win32
cmake --build --preset win32 --target pair_demo
echo
build/win32/wine-run build/win32/pair_demo.exe
