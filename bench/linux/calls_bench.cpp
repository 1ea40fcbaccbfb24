// What each call into libvelmar.so costs a host: a refused call against an
// empty function in a library built the same way, and both refused calls and
// suspend-and-resume cycles with several host threads calling at once
// against one. Google Benchmark runs the repetitions of all of them
// interleaved at random; the figures are the ratios of their medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <iostream>
#include <thread>
#include <vector>

#include "bench/linux/shared_library.h"
#include "bench/linux/spinning_threads.h"
#include "bench/native/figure_reporter.h"

namespace {

using velmar::bench::figure_spec;

// No more host threads than cores, and no more than eight.
constexpr int most_host_threads = 8;

int host_thread_count() {
    const auto cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, most_host_threads);
}

// Loaded before the benchmarks run and kept until they have all run.
const velmar::bench::velmar_so* velmar_library = nullptr;
const velmar::bench::floor_so* floor_library = nullptr;

void refused_call(benchmark::State& state, velmar_resume_fn call) {
    for ([[maybe_unused]] auto _ : state) {
        if (call() != 0.0) {
            state.SkipWithError("a call that should have been refused was not");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void refused_velmar(benchmark::State& state) {
    refused_call(state, velmar_library->resume);
}

void refused_floor(benchmark::State& state) {
    refused_call(state, floor_library->call);
}

// Every thread suspends and resumes the same pair; only the accepted calls,
// which carry the work, count as items.
void cycle(benchmark::State& state) {
    std::int64_t accepted = 0;
    for ([[maybe_unused]] auto _ : state) {
        for (velmar_suspend_fn call : {velmar_library->suspend, velmar_library->resume}) {
            const double result = call();
            if (result == 1.0) {
                ++accepted;
            } else if (result != 0.0) {
                state.SkipWithError("a call answered neither 1.0 nor 0.0");
                break;
            }
        }
    }
    state.SetItemsProcessed(accepted);
    // The threads stop after an accepted suspend now and then; the next
    // benchmark has to find the pair running, as this one did.
    if (state.thread_index() == 0) {
        velmar_library->resume();
    }
}

}  // namespace

int main(int argc, char** argv) {
    const velmar::bench::velmar_so library;
    const velmar::bench::floor_so floor;
    if (!library.loaded() || floor.call == nullptr) {
        std::cerr
            << "libvelmar.so, libvelmar_floor.so or one of their entry points was not found\n";
        return 1;
    }
    velmar_library = &library;
    floor_library = &floor;
    const velmar::bench::spinning_threads workers;
    library.open(static_cast<double>(workers.tid(0)), static_cast<double>(workers.tid(1)));

    if (!velmar::bench::initialise_interleaved(argc, argv, 15)) {
        return 1;
    }
    const int threads = host_thread_count();
    // A refused call takes nanoseconds: a tenth of a second gives millions.
    constexpr double refused_seconds = 0.1;
    benchmark::RegisterBenchmark("refused/velmar", refused_velmar)->MinTime(refused_seconds);
    benchmark::RegisterBenchmark("refused/floor", refused_floor)->MinTime(refused_seconds);
    std::vector<int> counts = {1};
    if (threads > 1) {
        counts.push_back(threads);
    }
    for (const int count : counts) {
        benchmark::RegisterBenchmark("contention/refused", refused_velmar)
            ->Threads(count)
            ->UseRealTime()
            ->MinTime(refused_seconds);
        benchmark::RegisterBenchmark("contention/cycle", cycle)
            ->Threads(count)
            ->UseRealTime()
            ->MinTime(0.2);
    }
    velmar::bench::figure_reporter reporter(
        {{.word = "refused",
          .measured_run = "refused/velmar",
          .measured_what = "velmar_resume, refused",
          .reference_run = "refused/floor",
          .reference_what = "velmar_floor of libvelmar_floor.so"},
         {.word = "contention-refused",
          .measured_run = "contention/refused",
          .measured_what = "refused velmar_resume, N threads",
          .reference_run = "contention/refused",
          .reference_what = "refused velmar_resume, one thread",
          .what = figure_spec::measure::throughput,
          .threads = threads},
         {.word = "contention-cycle",
          .measured_run = "contention/cycle",
          .measured_what = "accepted velmar_suspend or velmar_resume, N threads",
          .reference_run = "contention/cycle",
          .reference_what = "accepted velmar_suspend or velmar_resume, one thread",
          .what = figure_spec::measure::throughput,
          .threads = threads}},
        velmar::bench::console_options());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    library.discard();
    return reporter.complete() ? 0 : 1;
}
