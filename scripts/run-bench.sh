#!/usr/bin/env bash
# Builds every library with its benchmarks in Release, runs every benchmark
# and holds each figure against its goal: a table on the terminal, and under
# build/bench/ the results (results.json), the benchmark page's text of the
# run (results.md) and the chart (benchmarks.svg). The checkout is left as it
# was; with --update-docs the run also rewrites the marked region of
# docs/benchmarks.md and docs/benchmarks.svg from these results (as
# `bench/report.py --from-results build/bench/results.json --page
# docs/benchmarks.md --svg docs/benchmarks.svg` does for the last run). Each figure is a ratio of two
# things measured side by side in one run. Benchmarks are not tests: no
# figure fails anything, and scripts/run-tests.sh only builds them.
set -euo pipefail
cd "$(dirname "$0")/.."
update_docs=false
case "${1-}" in
    "") ;;
    --update-docs) update_docs=true ;;
    *)
        echo "usage: $0 [--update-docs]" >&2
        exit 2
        ;;
esac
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

# A figure can differ from one process to the next for the same code (where
# the loader puts each library, what the processor's predictors make of that)
# while it holds steady within the process: such a figure is the median over
# the process of the full run and six more, which bench/report.py takes from
# their figure lines. Under Wine that is every figure of the calls program
# (refused calls, alone and from N threads, and cycles), and on Linux that of
# the calls program as well, and the load's.
more_processes() {
    local name=$1 dir=$2 i
    shift 2
    for i in 2 3 4 5 6 7; do
        run "$name-$i" "$dir" "$@" >/dev/null
    done
}

# The size of a binary once stripped with its build's own strip, as its
# install rules strip what they install.
stripped_size() {
    local build=$1 binary=$2 strip
    strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$(dirname "$binary")/CMakeCache.txt")
    local stripped="$out/stripped/$build-$(basename "$binary")"
    "$strip" -o "$stripped" "$binary"
    stat -c %s "$stripped"
}

# The size of the library as the release bundle ships it (installed from the
# build tree and stripped, version resource and all), against the floor
# library stripped the same way: what the format and the link options cost
# before any code of ours. No goal.
size_figure() {
    local build=$1 preset=$2 floor=$4 shipped bytes floor_bytes
    cmake --install "build/$preset" --prefix "$out/shipped-$build" --strip >/dev/null
    # The file itself, not the link a name such as libvelmar.so is.
    shipped=$(readlink -f "$out/shipped-$build/$3")
    bytes=$(stat -c %s "$shipped")
    floor_bytes=$(stripped_size "$build" "$floor")
    echo "size/$build: $(basename "$shipped") ships with $bytes bytes, $(basename "$floor") strips to $floor_bytes"
    printf '{"name": "size/%s", "ratio": %s, "measured": "%s as shipped", "measured_median": %d, "measured_unit": "bytes", "reference": "%s, stripped", "reference_median": %d, "reference_unit": "bytes"}\n' \
        "$build" "$(awk -v b="$bytes" -v f="$floor_bytes" 'BEGIN { printf "%.4g", b / f }')" \
        "$(basename "$shipped")" "$bytes" "$(basename "$floor")" "$floor_bytes" >>"$figures"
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
    more_processes "calls-$arch" "build/$preset" ./wine-run velmar_bench_pair.exe
    size_figure "$arch" "$preset" "$arch/Velmar.dll" "build/$preset/VelmarFloor.dll"
done
run load-linux build/linux ./velmar_bench_load
more_processes load-linux build/linux ./velmar_bench_load
run calls-linux build/linux ./velmar_bench_calls
more_processes calls-linux build/linux ./velmar_bench_calls
run roundtrip-linux build/linux ./velmar_bench_roundtrip
run convert-native build/linux ./velmar_bench_conversions
size_figure linux linux linux-x86_64/libvelmar.so build/linux/libvelmar_floor.so

# Debian's python3 has matplotlib; a python3 of another origin first on the
# PATH may not.
python=python3
if ! "$python" -c 'import matplotlib' 2>/dev/null; then
    python=/usr/bin/python3
fi
echo "== figures"
"$python" bench/report.py --figures "$figures" --json "$out/results.json" \
    --markdown "$out/results.md" --svg "$out/benchmarks.svg" --cores "$(nproc)" --load "$load" ||
    failures=$((failures + 1))
echo
echo "Wrote $out/results.json, $out/results.md and $out/benchmarks.svg"
if "$update_docs"; then
    "$python" bench/report.py --from-results "$out/results.json" --page docs/benchmarks.md \
        --svg docs/benchmarks.svg >/dev/null
    echo "Rewrote the figures of docs/benchmarks.md and docs/benchmarks.svg from this run"
fi
[ "$failures" -eq 0 ]
