// Interleaved rounds of round trips: every round stops and lets go the same
// two threads once by each way, the way that goes first moving on by one each
// round, and checks each way every round, outside the timed part, so that no
// way is timed for less than the work it claims.
#ifndef VELMAR_BENCH_LINUX_ROUND_TRIP_ROUNDS_H
#define VELMAR_BENCH_LINUX_ROUND_TRIP_ROUNDS_H

#include <functional>
#include <string>
#include <vector>

#include "bench/linux/worker_pair.h"

namespace velmar::bench {

struct round_trip_way {
    const char* name;
    std::function<bool()> stop;  // returns once both threads are stopped
    std::function<bool()> go;
};

struct round_trip_plan {
    int rounds;
    int warmup_rounds;  // run and checked, not kept
    // Spinning workers are read from /proc on every this many rounds, beside
    // the check of their counters that every round makes; blocked ones, whose
    // counters stand still anyway, on every round.
    int procfs_every;
};

struct round_trip_times {
    bool completed = false;
    std::string fault;                    // what went wrong, when not completed
    std::vector<std::vector<double>> ns;  // per way, per round: stop plus go
};

round_trip_times time_round_trips(const round_trip_plan& plan, const worker_pair& workers,
                                  const std::vector<round_trip_way>& ways);

double median(std::vector<double> values);

// The median over the rounds of measured's time over reference's in the
// same round.
double median_of_ratios(const std::vector<double>& measured, const std::vector<double>& reference);

}  // namespace velmar::bench

#endif  // VELMAR_BENCH_LINUX_ROUND_TRIP_ROUNDS_H
