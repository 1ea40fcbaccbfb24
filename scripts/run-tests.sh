#!/usr/bin/env bash
# Builds and runs every test: libvelmar.so and its tests (with formatting and
# clang-tidy), the unit and real-thread tests under AddressSanitizer with UBSan
# and under ThreadSanitizer, and the 32-bit and 64-bit Windows builds (unit
# tests, the DLL in Wine's loader with real threads, its calling convention
# and its PE tables), the Arm64 Windows one under arm64 Wine in qemu-user.
#
# The presets are configured, built and tested side by side, each into a log
# of its own under build/run-tests/; what this prints is one line per step
# that ends, then one summary of every preset, with the output of whatever
# failed. The last line counts the tests of the whole run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

presets=(linux linux-aarch64 linux-asan linux-tsan win32 win64 win-arm64)
logs=build/run-tests
rm -rf "$logs"
mkdir -p "$logs"
cores=$(nproc)
# The builds share the machine: each gets a share of the cores, a little
# more than its fifth, since they seldom all compile at once.
build_jobs=$(((cores + 2) / 3))
[ "$build_jobs" -ge 2 ] || build_jobs=2
start=$SECONDS

# Notes a step's end: on the terminal, and in the preset's result file.
note() {
    local preset=$1 step=$2 outcome=$3
    printf '[%4ds] %-10s %s %s\n' $((SECONDS - start)) "$preset" "$step" "$outcome"
    echo "$step $outcome" >>"$logs/$preset.steps"
}

configure_preset() {
    local preset=$1 step_start=$SECONDS
    if cmake --preset "$preset" >"$logs/$preset.log" 2>&1; then
        note "$preset" configured "($((SECONDS - step_start)) s)"
    else
        note "$preset" configure failed
    fi
}

build_preset() {
    local preset=$1 step_start=$SECONDS
    if cmake --build --preset "$preset" -- -j"$build_jobs" >>"$logs/$preset.log" 2>&1; then
        note "$preset" built "($((SECONDS - step_start)) s)"
    else
        note "$preset" build failed
    fi
}

test_preset() {
    local preset=$1 step_start=$SECONDS
    if ctest --preset "$preset" -E '^clang_tidy$' --output-junit "$(pwd)/$logs/$preset.junit.xml" \
        >>"$logs/$preset.log" 2>&1; then
        note "$preset" tested "($((SECONDS - step_start)) s)"
    else
        note "$preset" tested "($((SECONDS - step_start)) s, with failures)"
    fi
}

run_lint() {
    local preset=$1 step_start=$SECONDS
    ctest --preset "$preset" -R '^clang_tidy$' --output-junit "$(pwd)/$logs/$preset.lint.junit.xml" \
        >"$logs/$preset.lint.log" 2>&1 || true
    if grep -q 'clang_tidy .*Passed' "$logs/$preset.lint.log"; then
        note "$preset" "clang-tidy passed" "($((SECONDS - step_start)) s)"
    elif grep -q 'clang_tidy' "$logs/$preset.lint.log"; then
        note "$preset" "clang-tidy failed" "($((SECONDS - step_start)) s)"
    fi
}

# The presets that have reached the given step.
presets_at() {
    local preset
    for preset in "${presets[@]}"; do
        grep -qx "$1 .*" "$logs/$preset.steps" 2>/dev/null && echo "$preset"
    done
}

# Every preset is configured first. clang-tidy needs only the compilation
# database that configuring writes, so it runs beside the builds. The tests
# wait for every build to end: the real-thread tests wait for threads to
# park and move, and on a machine that five builds keep busy, a thread can
# be kept from running for longer than a test waits for it.
echo "Configuring, building and testing ${presets[*]} side by side"
echo "(each preset's output in $logs/)"
for preset in "${presets[@]}"; do
    configure_preset "$preset" &
done
wait
lints=()
builds=()
for preset in $(presets_at configured); do
    run_lint "$preset" &
    lints+=($!)
    build_preset "$preset" &
    builds+=($!)
done
wait "${builds[@]}"
tests=()
for preset in $(presets_at built); do
    test_preset "$preset" &
    tests+=($!)
done
wait "${tests[@]}" "${lints[@]}"
echo "Done in $((SECONDS - start)) s."
exec python3 scripts/test-summary.py "$logs" "${presets[@]}"
