// The library's integer-only rounding of an identifier against the one a host
// would write with the floating-point unit, over the same mixed inputs. The
// library pays for keeping the host's floating-point state untouched; this
// shows how much.
#include <benchmark/benchmark.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "bench/native/figure_reporter.h"
#include "exports/value_conversions.h"

namespace {

// Every kind of value that takes a different path through the integer
// rounding, all inside the signed 64-bit range where std::llrint is defined.
constexpr std::array mixed_values = {
    // integers
    0.0,
    1.0,
    1234.0,
    4294967295.0,
    // halves, which round to the even neighbour
    0.5,
    2.5,
    3.5,
    -1.5,
    // fractions, down to the smallest subnormal
    0.1,
    77.25,
    1234.75,
    4.9406564584124654e-324,
    // large: beyond 32 bits, the last half below 2^52, close to 2^63
    4294971396.0,
    4503599627370495.5,
    9.0e18,
    // negative
    -1.0,
    -0.75,
    -4100.0,
    -1099511627776.5,
};

constexpr auto mixed_bits = [] {
    std::array<std::uint64_t, mixed_values.size()> bits{};
    for (std::size_t i = 0; i < bits.size(); ++i) {
        bits.at(i) = std::bit_cast<std::uint64_t>(mixed_values.at(i));
    }
    return bits;
}();

std::uint32_t llrint_to_uint32(double value) {
    return static_cast<std::uint32_t>(std::llrint(value));
}

// The mode is read once, as _Velmar_Open_ reads it once for both identifiers.
void thread_id_from_double_bits(benchmark::State& state) {
    auto inputs = mixed_bits;
    const velmar::rounding mode = velmar::current_rounding();
    for ([[maybe_unused]] auto _ : state) {
        for (std::uint64_t& bits : inputs) {
            // Hides the input from the optimiser, which could otherwise fold
            // the whole loop; the llrint side pays the same.
            benchmark::DoNotOptimize(bits);
            velmar::platform::thread_id id = velmar::thread_id_from_double_bits(bits, mode);
            benchmark::DoNotOptimize(id);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(inputs.size()));
}

void llrint_cast_to_uint32(benchmark::State& state) {
    auto inputs = mixed_values;
    for ([[maybe_unused]] auto _ : state) {
        for (double& value : inputs) {
            benchmark::DoNotOptimize(value);
            std::uint32_t id = llrint_to_uint32(value);
            benchmark::DoNotOptimize(id);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(inputs.size()));
}

// Timing two conversions that disagree would compare different work.
bool conversions_agree() {
    const velmar::rounding mode = velmar::current_rounding();
    bool agree = true;
    for (std::size_t i = 0; i < mixed_values.size(); ++i) {
        const std::uint32_t library = velmar::thread_id_from_double_bits(mixed_bits.at(i), mode);
        const std::uint32_t host = llrint_to_uint32(mixed_values.at(i));
        if (library != host) {
            std::cerr << std::setprecision(17) << mixed_values.at(i) << ": library " << library
                      << ", llrint " << host << '\n';
            agree = false;
        }
    }
    return agree;
}

}  // namespace

int main(int argc, char** argv) {
    if (!conversions_agree() || !velmar::bench::initialise_interleaved(argc, argv, 15)) {
        return 1;
    }
    benchmark::RegisterBenchmark("thread_id_from_double_bits", thread_id_from_double_bits);
    benchmark::RegisterBenchmark("llrint_cast_to_uint32", llrint_cast_to_uint32);
    // Each iteration converts the whole array, in both benchmarks.
    velmar::bench::figure_reporter reporter({{.word = "convert",
                                              .measured_run = "thread_id_from_double_bits",
                                              .measured_what = "thread_id_from_double_bits",
                                              .reference_run = "llrint_cast_to_uint32",
                                              .reference_what = "std::llrint, cast to 32 bits",
                                              .unit = "ns/19 values",
                                              .build = "native"}},
                                            velmar::bench::console_options());
    static_assert(mixed_values.size() == 19, "the unit above counts the values");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.complete() ? 0 : 1;
}
