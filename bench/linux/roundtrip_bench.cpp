// The round trip a host pays for: stop two of its threads, knowing both are
// stopped when the call returns, and let them go again. libvelmar.so against
// the floor (floor_handshake.h), with the workers spinning and with them
// blocked in a futex wait, and against the Boehm collector's
// GC_suspend_thread and GC_resume_thread on the same spinning threads,
// registered with it. Each figure is the median over many interleaved rounds
// of the two ways' ratio in the same round.
//
// The collector reads GC_RETRY_SIGNALS once, at GC_INIT: this process runs
// with "0" (its resume then waits for nothing, as libvelmar.so's does), and
// runs itself again, with the variable removed, for the collector's default,
// which waits for every thread's acknowledgement of a resume too.
#define GC_THREADS
#define GC_NO_THREAD_REDIRECTS
#include <gc/gc.h>
#include <gc/javaxfc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "bench/common/figure.h"
#include "bench/common/loaded_libraries.h"
#include "bench/linux/floor_handshake.h"
#include "bench/linux/library_paths.h"
#include "bench/linux/round_trip_rounds.h"
#include "bench/linux/worker_pair.h"

namespace {

using velmar::bench::round_trip_plan;
using velmar::bench::round_trip_way;
using velmar::bench::worker_mode;
using velmar::bench::worker_pair;

constexpr const char* default_collector_flag = "--collector-default";

round_trip_way through_velmar(const velmar::bench::velmar_library& library) {
    return {"libvelmar.so", [&library] { return library.suspend() == 1.0; },
            [&library] { return library.resume() == 1.0; }};
}

round_trip_way by_floor(const velmar::bench::floor_handshake& floor) {
    return {"the floor",
            [&floor] {
                floor.stop();
                return true;
            },
            [] {
                velmar::bench::floor_handshake::go();
                return true;
            }};
}

// GC_suspend_thread returns once the thread has acknowledged the stop.
round_trip_way through_collector(const worker_pair& workers) {
    return {"the collector",
            [&workers] {
                GC_suspend_thread(workers.handle(0));
                GC_suspend_thread(workers.handle(1));
                return true;
            },
            [&workers] {
                GC_resume_thread(workers.handle(0));
                GC_resume_thread(workers.handle(1));
                return true;
            }};
}

void register_with_collector(std::size_t /*index*/) {
    GC_stack_base base{};
    GC_get_stack_base(&base);
    GC_register_my_thread(&base);
}

void unregister_from_collector(std::size_t /*index*/) {
    GC_unregister_my_thread();
}

struct figure_of {
    const char* word;
    const char* build;
    std::size_t reference;  // index of the way that velmar (way 0) is held against
    const char* reference_what;
};

// Times the ways on the workers and prints one figure per entry of `figures`.
bool measure(const round_trip_plan& plan, const worker_pair& workers,
             const std::vector<round_trip_way>& ways, const std::vector<figure_of>& figures) {
    const velmar::bench::round_trip_times times =
        velmar::bench::time_round_trips(plan, workers, ways);
    if (!times.completed) {
        std::cerr << times.fault << '\n';
        return false;
    }
    const std::string extra = R"("estimator": "median of per-round ratios", "rounds": )" +
                              std::to_string(plan.rounds) + R"(, "workers": ")" +
                              (workers.mode() == worker_mode::spinning ? "spinning" : "blocked") +
                              '"';
    for (const figure_of& f : figures) {
        const double measured = velmar::bench::median(times.ns[0]);
        const double reference = velmar::bench::median(times.ns[f.reference]);
        std::printf("%s/%s: %s %.0f ns, %s %.0f ns (medians)\n", f.word, f.build, ways[0].name,
                    measured, ways[f.reference].name, reference);
        velmar::bench::print_figure(
            {.word = f.word,
             .measured = {"velmar_suspend + velmar_resume", measured, "ns/round trip"},
             .reference = {f.reference_what, reference, "ns/round trip"},
             .ratio = velmar::bench::median_of_ratios(times.ns[0], times.ns[f.reference]),
             .build = f.build,
             .extra = extra.c_str()});
    }
    return true;
}

// The collector's default configuration, in a process of its own.
bool run_default_collector(const char* self) {
    static_cast<void>(std::fflush(stdout));
    const pid_t child = fork();
    if (child == 0) {
        unsetenv("GC_RETRY_SIGNALS");
        unsetenv("GC_NO_RETRY_SIGNALS");
        const std::string flag = default_collector_flag;
        std::vector<char*> arguments = {const_cast<char*>(self), const_cast<char*>(flag.c_str()),
                                        nullptr};
        execv("/proc/self/exe", arguments.data());
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool default_collector = argc > 1 && std::strcmp(argv[1], default_collector_flag) == 0;
    bool all = true;
    if (!default_collector) {
        all = run_default_collector(argv[0]);
        setenv("GC_RETRY_SIGNALS", "0", 1);
    }
    GC_INIT();
    GC_allow_register_threads();
    const velmar::bench::velmar_library library(velmar::bench::velmar_library_path());
    if (!library.loaded() || !velmar::bench::install_floor_handler()) {
        std::cerr << "libvelmar.so or one of its entry points was not found, or the floor's "
                     "signal handler could not be installed\n";
        return 1;
    }
    constexpr round_trip_plan spinning_plan{
        .rounds = 2001, .warmup_rounds = 50, .procfs_every = 16};
    constexpr round_trip_plan blocked_plan{.rounds = 1001, .warmup_rounds = 20, .procfs_every = 1};

    {
        const worker_pair workers(worker_mode::spinning, register_with_collector,
                                  unregister_from_collector);
        library.open(static_cast<double>(workers.tid(0)), static_cast<double>(workers.tid(1)));
        const velmar::bench::floor_handshake floor(workers.tids());
        if (default_collector) {
            all = measure(spinning_plan, workers,
                          {through_velmar(library), through_collector(workers)},
                          {{"roundtrip-libgc-default", "linux", 1,
                            "GC_suspend_thread x2 + GC_resume_thread x2, default signals"}}) &&
                  all;
        } else {
            all = measure(spinning_plan, workers,
                          {through_velmar(library), by_floor(floor), through_collector(workers)},
                          {{"roundtrip", "linux-spinning", 1, "the floor handshake, both threads"},
                           {"roundtrip-libgc", "linux", 2,
                            "GC_suspend_thread x2 + GC_resume_thread x2, GC_RETRY_SIGNALS=0"}}) &&
                  all;
        }
        library.discard();
    }
    if (!default_collector) {
        const worker_pair workers(worker_mode::blocked);
        library.open(static_cast<double>(workers.tid(0)), static_cast<double>(workers.tid(1)));
        const velmar::bench::floor_handshake floor(workers.tids());
        all = measure(blocked_plan, workers, {through_velmar(library), by_floor(floor)},
                      {{"roundtrip", "linux-blocked", 1, "the floor handshake, both threads"}}) &&
              all;
        library.discard();
    }
    return all ? 0 : 1;
}
