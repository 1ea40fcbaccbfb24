#!/usr/bin/env bash
# Builds every library with its benchmarks in Release, runs every benchmark
# and holds each figure against its goal: a table on the terminal,
# build/bench/results.json, and the chart docs/benchmarks.svg. Each figure is
# a ratio of two things measured side by side in one run. Benchmarks are not
# tests: no figure fails anything, and scripts/run-tests.sh only builds them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --bench

# Other work on the machine weighs on the figures, threads most: said beside them.
load=$(cut -d ' ' -f 1-3 /proc/loadavg)
out=build/bench
rm -rf "$out"
mkdir -p "$out/stripped"
figures=$out/figures.jsonl
: >"$figures"
failures=0

# Runs a benchmark program in its build tree, shows its output, keeps it in
# a log and collects its figure lines.
run() {
    local name=$1 dir=$2
    shift 2
    echo "== $name"
    if ! (cd "$dir" && "$@") 2>&1 | tee "$out/$name.log"; then
        echo "$name failed" >&2
        failures=$((failures + 1))
    fi
    sed -n 's/^figure //p' "$out/$name.log" >>"$figures"
}

# The size of a binary once stripped with its build's own strip.
stripped_size() {
    local build=$1 binary=$2 strip
    strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$(dirname "$binary")/CMakeCache.txt")
    local stripped="$out/stripped/$build-$(basename "$binary")"
    "$strip" -o "$stripped" "$binary"
    stat -c %s "$stripped"
}

# The stripped size of a shipped binary against 8 KiB, with that of the floor
# library built the same way beside it: what the format and the link options
# cost before any code of ours.
size_figure() {
    local build=$1 binary=$2 floor=$3 bytes floor_bytes
    bytes=$(stripped_size "$build" "$binary")
    floor_bytes=$(stripped_size "$build" "$floor")
    echo "size/$build: $(basename "$binary") strips to $bytes bytes, $(basename "$floor") to $floor_bytes"
    printf '{"name": "size/%s", "ratio": %s, "measured": "%s, stripped", "measured_median": %d, "measured_unit": "bytes", "reference": "8 KiB", "reference_median": 8192, "reference_unit": "bytes", "floor_bytes": %d}\n' \
        "$build" "$(awk -v b="$bytes" 'BEGIN { printf "%.4g", b / 8192 }')" \
        "$(basename "$binary")" "$bytes" "$floor_bytes" >>"$figures"
}

build() {
    local preset=$1
    shift
    echo "== building $preset"
    cmake --preset "$preset" -DCMAKE_BUILD_TYPE=Release -DVELMAR_BENCHMARKS=ON >/dev/null
    cmake --build --preset "$preset" --target "$@"
}

for preset in win32 win64; do
    build "$preset" velmar_bench_pair velmar_bench_load
done
build linux velmar_bench_calls velmar_bench_roundtrip velmar_bench_load velmar_bench_conversions

for pair in x86:win32 x64:win64; do
    arch=${pair%%:*} preset=${pair##*:}
    # The first program in a prefix brings up Wine's server and services,
    # which go on working for a while: that program is not measured.
    echo "== starting Wine for $arch"
    (cd "build/$preset" && ./wine-run velmar_bench_load.exe >/dev/null) || true
    sleep 3
    run "load-$arch" "build/$preset" ./wine-run velmar_bench_load.exe
    run "calls-$arch" "build/$preset" ./wine-run velmar_bench_pair.exe
    size_figure "$arch" "build/$preset/Velmar.dll" "build/$preset/VelmarFloor.dll"
done
run load-linux build/linux ./velmar_bench_load
run calls-linux build/linux ./velmar_bench_calls
run roundtrip-linux build/linux ./velmar_bench_roundtrip
run convert-native build/linux ./velmar_bench_conversions
size_figure linux "$(readlink -f build/linux/libvelmar.so)" build/linux/libvelmar_floor.so

# Debian's python3 has matplotlib; a python3 of another origin first on the
# PATH may not.
python=python3
if ! "$python" -c 'import matplotlib' 2>/dev/null; then
    python=/usr/bin/python3
fi
mkdir -p docs
echo "== figures"
"$python" bench/report.py "$figures" --json "$out/results.json" --markdown "$out/results.md" \
    --svg docs/benchmarks.svg --cores "$(nproc)" --load "$load" || failures=$((failures + 1))
echo
echo "Wrote $out/results.json, $out/results.md and docs/benchmarks.svg"
[ "$failures" -eq 0 ]
