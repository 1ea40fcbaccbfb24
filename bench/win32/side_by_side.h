// Times two ways of doing the same work in alternating rounds of one run, so
// that whatever the machine does meanwhile (frequency changes, other load,
// Wine's server getting busier) weighs on both alike.
#ifndef VELMAR_BENCH_WIN32_SIDE_BY_SIDE_H
#define VELMAR_BENCH_WIN32_SIDE_BY_SIDE_H

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <utility>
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
    [[nodiscard]] double ratio() const { return a_median_ns / b_median_ns; }
};

double median(std::vector<double> values);

// Nanoseconds per operation of one round of `batch` operations, or a negative
// value when `run` reported a failure.
template <typename Run>
double time_round(Run& run, int batch) {
    LARGE_INTEGER frequency;
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const bool succeeded = run(batch);
    QueryPerformanceCounter(&end);
    if (!succeeded) {
        return -1;
    }
    const double seconds = static_cast<double>(end.QuadPart - start.QuadPart) /
                           static_cast<double>(frequency.QuadPart);
    return seconds * 1e9 / batch;
}

// `run_a` and `run_b` each carry out the given number of operations and
// return whether all of them succeeded. Which side goes first swaps every
// round, so neither always finds the caches and Wine's server as the other
// left them.
template <typename RunA, typename RunB>
comparison compare_side_by_side(const comparison_plan& plan, RunA run_a, RunB run_b) {
    std::vector<double> a_times;
    std::vector<double> b_times;
    for (int round = -plan.warmup_rounds; round < plan.rounds; ++round) {
        const bool a_first = round % 2 == 0;
        const double first =
            a_first ? time_round(run_a, plan.batch) : time_round(run_b, plan.batch);
        const double second =
            a_first ? time_round(run_b, plan.batch) : time_round(run_a, plan.batch);
        if (first < 0 || second < 0) {
            return {};
        }
        if (round >= 0) {
            a_times.push_back(a_first ? first : second);
            b_times.push_back(a_first ? second : first);
        }
    }
    return {true, median(std::move(a_times)), median(std::move(b_times))};
}

}  // namespace velmar::bench

#endif  // VELMAR_BENCH_WIN32_SIDE_BY_SIDE_H
