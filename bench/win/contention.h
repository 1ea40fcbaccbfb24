// Several host threads calling Velmar.dll at once, against one thread doing
// the same: whether refused calls serialise, and whether suspend-and-resume
// cycles collapse when callers queue for the library's lock.
#ifndef VELMAR_BENCH_WIN_CONTENTION_H
#define VELMAR_BENCH_WIN_CONTENTION_H

#include <vector>

#include "bench/common/loaded_libraries.h"
#include "bench/win/spinning_workers.h"

namespace velmar::bench {

struct contention_sweep {
    bool completed = false;
    std::vector<int> thread_counts;   // 1, 2, 4, ... up to the most threads used
    std::vector<double> ns_per_call;  // median, per accepted or refused call, all threads together
    // Per thread count, per round: ns per call of all threads together.
    std::vector<std::vector<double>> rounds;

    // Throughput with the most threads against throughput with one.
    [[nodiscard]] double scaling() const { return ns_per_call.front() / ns_per_call.back(); }
};

// 1, 2, 4, ... and finally `most`.
std::vector<int> thread_counts_up_to(int most);

struct sweeps {
    contention_sweep velmar;
    // The same work without Velmar in the same rounds: the empty function
    // for refused calls, the host's own pair, lock and calls (host_pair.h)
    // for cycles.
    contention_sweep without;

    // Medians over the rounds of ratios within a round, each as the goal
    // reads it: Velmar's scaling from one thread to the most over the
    // other's, and what the most threads get done through Velmar over what
    // they get done without it.
    [[nodiscard]] double scaling_ratio() const;
    [[nodiscard]] double throughput_ratio() const;
};

// Every thread calls velmar_resume on a discarded pair, which counts as
// running, so every call is refused; no thread needs to exist for that. The
// same rounds time the floor library's empty function.
sweeps sweep_refused(const velmar_library& velmar, const floor_library& floor, int most_threads);

// Every thread calls suspend then resume over and over on the same pair; only
// the accepted calls count, since they carry the work. Velmar.dll and the
// host's own pair take turns in the same rounds.
sweeps sweep_cycle(const velmar_library& velmar, const spinning_workers& workers, int most_threads);

}  // namespace velmar::bench

#endif  // VELMAR_BENCH_WIN_CONTENTION_H
