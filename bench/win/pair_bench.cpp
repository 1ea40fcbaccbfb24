// What each call into Velmar.dll costs a host: a refused call against an
// empty function in a DLL built the same way (in pairs of batches), a
// suspend-and-resume cycle against the host's own kernel32 calls, refused
// calls from N host threads scaling against the empty function's own scaling,
// and cycles from N threads against the host's own locked pair in the same
// rounds. Prints both sides and their ratio, and each figure as a line for
// scripts/run-bench.sh; only the ratios mean anything beyond this machine and
// this Wine.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

#include "bench/common/figure.h"
#include "bench/common/loaded_libraries.h"
#include "bench/win/contention.h"
#include "bench/win/pair_figures.h"
#include "bench/win/spinning_workers.h"

namespace {

using velmar::bench::comparison;
using velmar::bench::contention_sweep;
using velmar::bench::figure;

constexpr const char* per_round = R"("estimator": "median of per-round ratios")";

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
                        .ratio = result.ratio(),
                        .extra = per_round});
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

bool show_sweeps(const char* word, const char* calls, const char* without,
                 const velmar::bench::sweeps& sweeps) {
    if (!sweeps.velmar.completed || !sweeps.without.completed) {
        std::printf("%s/%s: a call failed, no figure\n", word, velmar::bench::build_name);
        return false;
    }
    std::printf("%s/%s, %s:\n", word, velmar::bench::build_name, calls);
    show_sweep("Velmar.dll", sweeps.velmar);
    show_sweep(without, sweeps.without);
    return true;
}

// Refused calls: how N threads scale against one, through Velmar and through
// the empty function.
bool report_refused_scaling(const velmar::bench::sweeps& sweeps) {
    if (!show_sweeps("contention-refused", "refused velmar_resume", "velmar_floor", sweeps)) {
        return false;
    }
    print_figure(figure{
        .word = "contention-refused",
        .measured = {"refused velmar_resume, N threads over one", sweeps.velmar.scaling(),
                     "x one thread"},
        .reference = {"velmar_floor, N threads over one", sweeps.without.scaling(), "x one thread"},
        .ratio = sweeps.scaling_ratio(),
        .threads = sweeps.velmar.thread_counts.back(),
        .extra = per_round});
    return true;
}

// Cycles: what N threads get done through Velmar against what they get done
// through the host's own pair in the same rounds.
bool report_cycle_throughput(const velmar::bench::sweeps& sweeps) {
    if (!show_sweeps("contention-cycle", "accepted velmar_suspend or velmar_resume",
                     "the host's own pair, lock and kernel32 calls", sweeps)) {
        return false;
    }
    const double velmar_rate = 1e3 / sweeps.velmar.ns_per_call.back();
    const double host_rate = 1e3 / sweeps.without.ns_per_call.back();
    print_figure(
        figure{.word = "contention-cycle",
               .measured = {"accepted velmar_suspend or velmar_resume, N threads", velmar_rate,
                            "calls/us"},
               .reference = {"the host's own locked pair, N threads", host_rate, "calls/us"},
               .ratio = sweeps.throughput_ratio(),
               .threads = sweeps.velmar.thread_counts.back(),
               .extra = per_round});
    return true;
}

bool report_refused(const velmar::bench::paired_batches_result& result) {
    if (!result.completed) {
        std::printf("refused/%s: a call failed, no figure\n", velmar::bench::build_name);
        return false;
    }
    const std::string extra = result.json(velmar::bench::refused_plan);
    print_figure(
        figure{.word = "refused",
               .measured = {"velmar_resume, refused", result.measured_ns, "ns/call"},
               .reference = {"velmar_floor of VelmarFloor.dll", result.reference_ns, "ns/call"},
               .ratio = result.ratio,
               .extra = extra.c_str()});
    return true;
}

}  // namespace

// scripts/run-bench.sh runs this in several processes, and each figure is the
// median over them (see bench/README.md).
int main() {
    const velmar::bench::velmar_library velmar("Velmar.dll");
    const velmar::bench::floor_library floor("VelmarFloor.dll");
    if (!velmar.loaded() || floor.call == nullptr) {
        std::cerr << "Velmar.dll, VelmarFloor.dll or one of their entry points was not found\n";
        return 1;
    }
    const int threads = host_thread_count();

    // Refused calls need no threads: none spin meanwhile and take a core.
    bool all = report_refused(compare_refused(velmar, floor));
    all = report_refused_scaling(sweep_refused(velmar, floor, threads)) && all;

    const velmar::bench::spinning_workers workers;
    if (!workers.started()) {
        std::cerr << "the worker threads could not be started\n";
        return 1;
    }
    all = report("cycle", "velmar_suspend + velmar_resume",
                 "SuspendThread x2 + GetThreadContext x2 + ResumeThread x2", "ns/cycle",
                 compare_cycle(velmar, workers)) &&
          all;
    all = report_cycle_throughput(sweep_cycle(velmar, workers, threads)) && all;
    return all ? 0 : 1;
}
