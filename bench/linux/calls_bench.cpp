// What each call into libvelmar.so costs a host: a refused call against an
// empty function in a library built the same way (in pairs of batches, see
// paired_batches.h), refused calls from N host threads at once scaling
// against the empty function's own scaling, and suspend-and-resume cycles
// from N threads against the host's own locked pair (host_pair.h) in the same
// run. Google Benchmark runs the repetitions of the contention benchmarks
// interleaved at random; those figures come from their medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/figure.h"
#include "bench/common/loaded_libraries.h"
#include "bench/common/paired_batches.h"
#include "bench/linux/floor_handshake.h"
#include "bench/linux/host_pair.h"
#include "bench/linux/library_paths.h"
#include "bench/linux/worker_pair.h"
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
const velmar::bench::velmar_library* velmar_library = nullptr;
const velmar::bench::floor_library* floor_library = nullptr;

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
template <typename Suspend, typename Resume>
void cycle(benchmark::State& state, Suspend suspend, Resume resume) {
    std::int64_t accepted = 0;
    for ([[maybe_unused]] auto _ : state) {
        for (const double result : {suspend(), resume()}) {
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
        resume();
    }
}

velmar::bench::host_pair* own_pair = nullptr;

void cycle_velmar(benchmark::State& state) {
    cycle(state, velmar_library->suspend, velmar_library->resume);
}

void cycle_host(benchmark::State& state) {
    cycle(
        state, [] { return own_pair->suspend(); }, [] { return own_pair->resume(); });
}

// The timed loop of both sides, out of line and on a cache line of its own,
// so that its place in memory, and what the processor's front end makes of
// it, stays the same whatever else in this program changes.
[[gnu::noinline, gnu::aligned(64)]] double seconds_of_calls(velmar_resume_fn call, int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        if (call() != 0.0) {
            return -1.0;
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Refused calls to the library against calls to the empty function, in
// pairs of batches of some tens of microseconds.
bool report_refused() {
    constexpr velmar::bench::paired_batches_plan plan{
        .blocks = 5, .pairs_per_block = 400, .batch = 20000};
    const velmar::bench::paired_batches_result result = velmar::bench::compare_paired_batches(
        plan, seconds_of_calls, velmar_library->resume, floor_library->call);
    if (!result.completed) {
        std::cerr << "a call that should have been refused was not\n";
        return false;
    }
    const std::string extra = result.json(plan);
    velmar::bench::print_figure(
        {.word = "refused",
         .measured = {"velmar_resume, refused", result.measured_ns, "ns/call"},
         .reference = {"velmar_floor of libvelmar_floor.so", result.reference_ns, "ns/call"},
         .ratio = result.ratio,
         .extra = extra.c_str()});
    return true;
}

}  // namespace

// scripts/run-bench.sh runs this in several processes, and every figure is
// the median over them (see bench/README.md).
int main(int argc, char** argv) {
    const velmar::bench::velmar_library library(velmar::bench::velmar_library_path());
    const velmar::bench::floor_library floor(velmar::bench::floor_library_path());
    if (!library.loaded() || floor.call == nullptr || !velmar::bench::install_floor_handler()) {
        std::cerr << "libvelmar.so, libvelmar_floor.so or one of their entry points was not "
                     "found, or the floor's signal handler could not be installed\n";
        return 1;
    }
    velmar_library = &library;
    floor_library = &floor;
    // Refused calls need no threads: none spin meanwhile and take a core.
    library.discard();
    bool all = report_refused();

    const velmar::bench::worker_pair workers(velmar::bench::worker_mode::spinning);
    library.open(static_cast<double>(workers.tid(0)), static_cast<double>(workers.tid(1)));
    velmar::bench::host_pair host({workers.tid(0), workers.tid(1)});
    own_pair = &host;

    if (!velmar::bench::initialise_interleaved(argc, argv, 15)) {
        return 1;
    }
    const int threads = host_thread_count();
    // A refused call takes nanoseconds: a tenth of a second gives millions.
    constexpr double refused_seconds = 0.1;
    constexpr double cycle_seconds = 0.2;
    std::vector<int> counts = {1};
    if (threads > 1) {
        counts.push_back(threads);
    }
    for (const int count : counts) {
        benchmark::RegisterBenchmark("contention/refused-velmar", refused_velmar)
            ->Threads(count)
            ->UseRealTime()
            ->MinTime(refused_seconds);
        benchmark::RegisterBenchmark("contention/refused-floor", refused_floor)
            ->Threads(count)
            ->UseRealTime()
            ->MinTime(refused_seconds);
    }
    benchmark::RegisterBenchmark("contention/cycle-velmar", cycle_velmar)
        ->Threads(threads)
        ->UseRealTime()
        ->MinTime(cycle_seconds);
    benchmark::RegisterBenchmark("contention/cycle-host", cycle_host)
        ->Threads(threads)
        ->UseRealTime()
        ->MinTime(cycle_seconds);
    velmar::bench::figure_reporter reporter(
        {{.word = "contention-refused",
          .measured_run = "contention/refused-velmar",
          .measured_what = "refused velmar_resume, N threads over one",
          .reference_run = "contention/refused-floor",
          .reference_what = "velmar_floor, N threads over one",
          .what = figure_spec::measure::scaling,
          .threads = threads},
         {.word = "contention-cycle",
          .measured_run = "contention/cycle-velmar",
          .measured_what = "accepted velmar_suspend or velmar_resume, N threads",
          .reference_run = "contention/cycle-host",
          .reference_what = "the host's own locked pair on the floor handshake, N threads",
          .what = figure_spec::measure::throughput,
          .threads = threads,
          .reference_threads = threads}},
        velmar::bench::console_options());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    library.discard();
    return all && reporter.complete() ? 0 : 1;
}
