/*
 * Runs the ways in turn on one pair of workers, with clock readings only around the stop and the
 * go. Between the two, check_stopped looks at the workers, and after the go the loop waits until
 * they run again, so the next stop meets running threads. The first fault ends the run with
 * completed still false, and the times gathered by then stay a partial set. The medians then
 * reduce kept times to one number.
 */
#include "bench/linux/round_trip_rounds.h"

#include <algorithm>
#include <chrono>

namespace velmar::bench {

namespace {

using clock = std::chrono::steady_clock;

// A spinning worker takes a turn every few nanoseconds: standing still this
// long means it is stopped.
constexpr auto still_for = std::chrono::microseconds(2);
// A thread may wait this long for a core on a loaded machine, to get into
// its wait or out of it.
constexpr auto patience = std::chrono::milliseconds(2000);

double ns_between(clock::time_point from, clock::time_point to) {
    return std::chrono::duration<double, std::nano>(to - from).count();
}

// Why the threads were not stopped, or an empty string.
std::string check_stopped(const worker_pair& workers, bool read_procfs) {
    if (workers.mode() == worker_mode::spinning && !workers.stand_still(still_for)) {
        return "a thread took a turn after the stop returned";
    }
    if (read_procfs && !workers.await_parked(patience)) {
        return "/proc does not show both threads waiting after the stop returned";
    }
    return {};
}

}  // namespace

round_trip_times time_round_trips(const round_trip_plan& plan, const worker_pair& workers,
                                  const std::vector<round_trip_way>& ways) {
    round_trip_times result;
    result.ns.assign(ways.size(), {});
    for (auto& times : result.ns) {
        times.reserve(static_cast<std::size_t>(plan.rounds));
    }
    const int all_rounds = plan.warmup_rounds + plan.rounds;
    for (int round = 0; round < all_rounds; ++round) {
        // With procfs_every at 16, spinning workers are read on rounds 0, 16, 32 and so on,
        // warm-up included. The remainder is taken only for them, so their plan needs a nonzero
        // value.
        const bool read_procfs =
            workers.mode() == worker_mode::blocked || round % plan.procfs_every == 0;
        for (std::size_t turn = 0; turn < ways.size(); ++turn) {
            // With three ways, round 4 starts at 4 % 3 = 1 and takes them in the order 1, 2, 0.
            const round_trip_way& way =
                ways[(static_cast<std::size_t>(round) + turn) % ways.size()];
            const auto stop_begins = clock::now();
            const bool stopped = way.stop();
            const auto stop_ends = clock::now();
            std::string fault =
                stopped ? check_stopped(workers, read_procfs) : "the stop was refused";
            // The go is called even after a fault, since threads left stopped could not finish
            // when their owner joins them.
            const auto go_begins = clock::now();
            const bool went = way.go();
            const auto go_ends = clock::now();
            if (fault.empty() && !went) {
                fault = "the go was refused";
            }
            if (fault.empty() && !workers.await_running(patience)) {
                fault = "the threads did not run again after the go";
            }
            if (!fault.empty()) {
                result.fault =
                    std::string(way.name) + ", round " + std::to_string(round) + ": " + fault;
                return result;
            }
            if (round >= plan.warmup_rounds) {
                // The rotation makes turn differ from the way's place in the list, so the place
                // comes from its address in the vector.
                const auto index = static_cast<std::size_t>(&way - ways.data());
                result.ns[index].push_back(ns_between(stop_begins, stop_ends) +
                                           ns_between(go_begins, go_ends));
            }
        }
    }
    result.completed = true;
    return result;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    // For an even count this is the upper of the two middle values: of 4 values, index 2, the
    // third smallest.
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

double median_of_ratios(const std::vector<double>& measured, const std::vector<double>& reference) {
    std::vector<double> ratios;
    ratios.reserve(measured.size());
    // Entries pair up by round, and a longer list's tail is ignored.
    for (std::size_t i = 0; i < measured.size() && i < reference.size(); ++i) {
        ratios.push_back(measured[i] / reference[i]);
    }
    return median(ratios);
}

}  // namespace velmar::bench
