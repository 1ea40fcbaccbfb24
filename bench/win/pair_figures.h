// Single-caller figures of Velmar.dll: a refused call against the floor
// library, and a suspend-and-resume cycle against the host's own kernel32
// calls on the same two threads.
#ifndef VELMAR_BENCH_WIN_PAIR_FIGURES_H
#define VELMAR_BENCH_WIN_PAIR_FIGURES_H

#include "bench/common/loaded_libraries.h"
#include "bench/common/paired_batches.h"
#include "bench/win/side_by_side.h"
#include "bench/win/spinning_workers.h"

namespace velmar::bench {

// velmar_resume on a discarded pair, which counts as running, against
// velmar_floor: both through GetProcAddress pointers, both returning 0.0;
// in pairs of batches.
inline constexpr paired_batches_plan refused_plan{
    .blocks = 5, .pairs_per_block = 200, .batch = 20000};
paired_batches_result compare_refused(const velmar_library& velmar, const floor_library& floor);

// velmar_suspend + velmar_resume against SuspendThread x2, GetThreadContext x2
// (the wait until both have stopped) and ResumeThread x2 on handles the host
// opened itself. Leaves the pair discarded.
comparison compare_cycle(const velmar_library& velmar, const spinning_workers& workers);

}  // namespace velmar::bench

#endif  // VELMAR_BENCH_WIN_PAIR_FIGURES_H
