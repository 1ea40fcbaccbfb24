// What each call into Velmar.dll costs a host: a refused call against an
// empty function in a DLL built the same way, a suspend-and-resume cycle
// against the host's own kernel32 calls, and both with several host threads
// calling at once against one. Prints the medians of both sides and their
// ratio, and each figure as a line for scripts/run-bench.sh; only the ratios
// mean anything beyond this machine and this Wine.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "bench/common/figure.h"
#include "bench/win/contention.h"
#include "bench/win/pair_figures.h"
#include "bench/win/spinning_workers.h"
#include "bench/win/velmar_library.h"

namespace {

using velmar::bench::comparison;
using velmar::bench::contention_sweep;
using velmar::bench::figure;

// No more host threads than cores, and no more than eight.
constexpr int most_host_threads = 8;

int host_thread_count() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return std::clamp(static_cast<int>(system.dwNumberOfProcessors), 1, most_host_threads);
}

bool report(const char* word, const char* measured, const char* reference, const char* unit,
            const comparison& result) {
    if (!result.completed) {
        std::printf("%s/%s: a call failed, no figure\n", word, velmar::bench::build_name);
        return false;
    }
    print_figure(figure{.word = word,
                        .measured = {measured, result.a_median_ns, unit},
                        .reference = {reference, result.b_median_ns, unit},
                        .ratio = result.ratio()});
    return true;
}

void show_sweep(const char* whose, const contention_sweep& sweep) {
    std::printf("  %s, median per call of all threads together:\n", whose);
    for (std::size_t i = 0; i < sweep.thread_counts.size(); ++i) {
        std::printf("    %d thread(s): %10.1f ns/call, throughput %5.2f x one thread\n",
                    sweep.thread_counts[i], sweep.ns_per_call[i],
                    sweep.ns_per_call.front() / sweep.ns_per_call[i]);
    }
}

// `host`, where given, is the same work done by the host itself in the same
// rounds: not a figure, but what tells Velmar's share from the platform's.
bool report(const char* word, const char* calls, const contention_sweep& sweep,
            const contention_sweep* host = nullptr) {
    if (!sweep.completed) {
        std::printf("%s/%s: a call failed, no figure\n", word, velmar::bench::build_name);
        return false;
    }
    std::printf("%s/%s, %s:\n", word, velmar::bench::build_name, calls);
    show_sweep("Velmar.dll", sweep);
    if (host != nullptr && host->completed) {
        show_sweep("the host's own pair, lock and kernel32 calls", *host);
    }
    figure result{.word = word,
                  .measured = {"calls per microsecond, N threads", 1e3 / sweep.ns_per_call.back(),
                               "calls/us"},
                  .reference = {"calls per microsecond, one thread",
                                1e3 / sweep.ns_per_call.front(), "calls/us"},
                  .ratio = sweep.scaling(),
                  .threads = sweep.thread_counts.back()};
    if (host != nullptr && host->completed) {
        result.without_velmar = "the host's own pair, lock and kernel32 calls";
        result.without_velmar_ratio = host->scaling();
    }
    print_figure(result);
    return true;
}

}  // namespace

int main() {
    const velmar::bench::velmar_library velmar("Velmar.dll");
    const velmar::bench::floor_library floor("VelmarFloor.dll");
    if (!velmar.loaded() || floor.call == nullptr) {
        std::cerr << "Velmar.dll, VelmarFloor.dll or one of their entry points was not found\n";
        return 1;
    }
    const int threads = host_thread_count();

    // Refused calls need no threads: none spin meanwhile and take a core.
    bool all = report("refused", "velmar_resume, refused", "velmar_floor of VelmarFloor.dll",
                      "ns/call", compare_refused(velmar, floor));
    all = report("contention-refused", "refused velmar_resume", sweep_refused(velmar, threads)) &&
          all;

    const velmar::bench::spinning_workers workers;
    if (!workers.started()) {
        std::cerr << "the worker threads could not be started\n";
        return 1;
    }
    all = report("cycle", "velmar_suspend + velmar_resume",
                 "SuspendThread x2 + GetThreadContext x2 + ResumeThread x2", "ns/cycle",
                 compare_cycle(velmar, workers)) &&
          all;
    const velmar::bench::cycle_sweeps cycles = sweep_cycle(velmar, workers, threads);
    all = report("contention-cycle", "accepted velmar_suspend or velmar_resume", cycles.velmar,
                 &cycles.host) &&
          all;
    return all ? 0 : 1;
}
