// The round trip a host pays for: stop two of its threads, knowing both are
// stopped when the call returns, and let them go again. libvelmar.so against
// the least a host could write itself (a signal and a futex handshake, see
// park_handshake.h) and against the Boehm collector's GC_suspend_thread and
// GC_resume_thread, on the same two threads, registered with the collector.
// Google Benchmark runs the repetitions of the three interleaved at random.
#define GC_THREADS
#define GC_NO_THREAD_REDIRECTS
#include <gc/gc.h>
#include <gc/javaxfc.h>

#include <benchmark/benchmark.h>

#include <array>
#include <functional>
#include <iostream>

#include "bench/linux/park_handshake.h"
#include "bench/linux/shared_library.h"
#include "bench/linux/spinning_threads.h"
#include "bench/native/figure_reporter.h"

namespace {

using velmar::bench::spinning_threads;

// Set up before the benchmarks run and kept until they have all run.
const velmar::bench::velmar_so* velmar_library = nullptr;
const spinning_threads* workers = nullptr;
std::array<velmar::bench::park_slot, spinning_threads::count> park_slots;

struct round_trip {
    std::function<bool()> stop;  // returns once both threads are stopped
    std::function<bool()> go;
};

round_trip through_velmar() {
    return {[] { return velmar_library->suspend() == 1.0; },
            [] { return velmar_library->resume() == 1.0; }};
}

round_trip by_handshake() {
    return {[] {
                velmar::bench::park(park_slots[0]);
                velmar::bench::park(park_slots[1]);
                return true;
            },
            [] {
                velmar::bench::unpark(park_slots[0]);
                velmar::bench::unpark(park_slots[1]);
                return true;
            }};
}

// GC_suspend_thread returns once the thread has acknowledged the stop.
round_trip through_collector() {
    return {[] {
                GC_suspend_thread(workers->handle(0));
                GC_suspend_thread(workers->handle(1));
                return true;
            },
            [] {
                GC_resume_thread(workers->handle(0));
                GC_resume_thread(workers->handle(1));
                return true;
            }};
}

void time_round_trip(benchmark::State& state, const round_trip& way) {
    for ([[maybe_unused]] auto _ : state) {
        if (!way.stop() || !way.go()) {
            state.SkipWithError("a stop or a go was refused");
            break;
        }
    }
}

void velmar_round_trip(benchmark::State& state) {
    time_round_trip(state, through_velmar());
}
void handshake_round_trip(benchmark::State& state) {
    time_round_trip(state, by_handshake());
}
void collector_round_trip(benchmark::State& state) {
    time_round_trip(state, through_collector());
}

// Comparing the three is fair only if each has both threads stopped when its
// stop returns, and running again after its go.
bool stops_and_goes(const char* name, const round_trip& way) {
    const bool stopped = way.stop() && workers->both_stand_still();
    const bool went = way.go() && !workers->both_stand_still();
    if (!stopped || !went) {
        std::cerr << name << ": the threads did not " << (stopped ? "run again" : "stop") << '\n';
    }
    return stopped && went;
}

}  // namespace

int main(int argc, char** argv) {
    GC_INIT();
    GC_allow_register_threads();
    const velmar::bench::velmar_so library;
    if (!library.loaded() || !velmar::bench::install_park_handler()) {
        std::cerr << "libvelmar.so or one of its entry points was not found, or the handshake's "
                     "signal handler could not be installed\n";
        return 1;
    }
    const spinning_threads threads(
        [](std::size_t index) {
            GC_stack_base base{};
            GC_get_stack_base(&base);
            GC_register_my_thread(&base);
            velmar::bench::adopt_park_slot(park_slots.at(index));
        },
        [](std::size_t /*index*/) { GC_unregister_my_thread(); });
    velmar_library = &library;
    workers = &threads;
    library.open(static_cast<double>(threads.tid(0)), static_cast<double>(threads.tid(1)));
    if (!stops_and_goes("libvelmar.so", through_velmar()) ||
        !stops_and_goes("the handshake", by_handshake()) ||
        !stops_and_goes("the collector", through_collector())) {
        return 1;
    }

    if (!velmar::bench::initialise_interleaved(argc, argv, 15)) {
        return 1;
    }
    constexpr double round_trip_seconds = 0.1;
    benchmark::RegisterBenchmark("roundtrip/velmar", velmar_round_trip)
        ->MinTime(round_trip_seconds);
    benchmark::RegisterBenchmark("roundtrip/handshake", handshake_round_trip)
        ->MinTime(round_trip_seconds);
    benchmark::RegisterBenchmark("roundtrip/collector", collector_round_trip)
        ->MinTime(round_trip_seconds);
    velmar::bench::figure_reporter reporter(
        {{.word = "roundtrip-handshake",
          .measured_run = "roundtrip/velmar",
          .measured_what = "velmar_suspend + velmar_resume",
          .reference_run = "roundtrip/handshake",
          .reference_what = "signal and futex handshake, both threads",
          .unit = "ns/round trip"},
         {.word = "roundtrip-libgc",
          .measured_run = "roundtrip/velmar",
          .measured_what = "velmar_suspend + velmar_resume",
          .reference_run = "roundtrip/collector",
          .reference_what = "GC_suspend_thread x2 + GC_resume_thread x2",
          .unit = "ns/round trip"}},
        velmar::bench::console_options());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    library.discard();
    return reporter.complete() ? 0 : 1;
}
