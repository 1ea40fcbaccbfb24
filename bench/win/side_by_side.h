// Times several ways of doing the same work in alternating rounds of one run,
// so that whatever the machine does meanwhile (frequency changes, other load,
// Wine's server getting busier) weighs on all of them alike.
#ifndef VELMAR_BENCH_WIN_SIDE_BY_SIDE_H
#define VELMAR_BENCH_WIN_SIDE_BY_SIDE_H

#include <windows.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace velmar::bench {

struct comparison_plan {
    int rounds;         // measured rounds of each side
    int batch;          // operations per round, so a round dwarfs the timer's resolution
    int warmup_rounds;  // run first and thrown away
};

struct comparison {
    bool completed = false;  // false when either side reported a failed operation
    double a_median_ns = 0;  // per operation
    double b_median_ns = 0;
    // The median over the rounds of a's time over b's in the same round: two
    // sides timed one right after the other meet the same state of the
    // machine and of Wine's server, which two medians need not.
    double median_ratio = 0;
    [[nodiscard]] double ratio() const { return median_ratio; }
};

double median(std::vector<double> values);

double seconds_since(const LARGE_INTEGER& start);

// One round of a side: nanoseconds per operation, or a negative value when an
// operation failed.
using timed_round = std::function<double()>;

// The median time per operation of each side, or nothing when a round failed.
// Every round runs every side once; the side that goes first moves on by one
// each round, so that none always finds the caches and Wine's server as
// another left them.
std::vector<double> median_per_side(int rounds, int warmup_rounds,
                                    const std::vector<timed_round>& sides);

// The same rounds, every time kept: per side, per round.
std::vector<std::vector<double>> times_per_side(int rounds, int warmup_rounds,
                                                const std::vector<timed_round>& sides);

// The median over the rounds of measured's time over reference's in the same
// round.
double median_of_ratios(const std::vector<double>& measured, const std::vector<double>& reference);

// Two sides of `batch` operations each: `run_a` and `run_b` carry out the
// given number of operations and return whether all of them succeeded.
template <typename RunA, typename RunB>
comparison compare_side_by_side(const comparison_plan& plan, RunA run_a, RunB run_b) {
    const auto per_operation = [batch = plan.batch](auto& run) {
        return [&run, batch]() -> double {
            LARGE_INTEGER start;
            QueryPerformanceCounter(&start);
            const bool succeeded = run(batch);
            const double seconds = seconds_since(start);
            return succeeded ? seconds * 1e9 / batch : -1;
        };
    };
    const std::vector<std::vector<double>> times = times_per_side(
        plan.rounds, plan.warmup_rounds, {per_operation(run_a), per_operation(run_b)});
    if (times.empty()) {
        return {};
    }
    return {true, median(times[0]), median(times[1]), median_of_ratios(times[0], times[1])};
}

}  // namespace velmar::bench

#endif  // VELMAR_BENCH_WIN_SIDE_BY_SIDE_H
