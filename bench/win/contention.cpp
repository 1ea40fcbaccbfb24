#include "bench/win/contention.h"

#include <atomic>
#include <utility>

#include "bench/win/host_pair.h"
#include "bench/win/side_by_side.h"
#include "bench/win/thread_gang.h"

namespace velmar::bench {

namespace {

constexpr int refused_rounds = 21;
constexpr double refused_window = 0.02;  // seconds: millions of refused calls
constexpr int refused_calls_between_looks = 1000;
// Only one thread and the most: the figure reads the most, and every round
// saved for the counts between goes to more rounds of those two.
constexpr int cycle_rounds = 31;
constexpr double cycle_window = 0.05;  // seconds: a hundred and more accepted calls
constexpr int warmup_rounds = 1;

// Nanoseconds per counted call of all threads together, or a negative value
// when a call failed or none counted.
double ns_per_call(const thread_gang::round& round) {
    return round.count > 0 ? round.seconds * 1e9 / static_cast<double>(round.count) : -1;
}

// The sides of two sweeps, Velmar's thread counts first.
sweeps split(const std::vector<int>& counts, std::vector<std::vector<double>> times) {
    if (times.size() != 2 * counts.size()) {
        return {};
    }
    sweeps result;
    for (contention_sweep* sweep : {&result.velmar, &result.without}) {
        const auto first = sweep == &result.velmar
                               ? times.begin()
                               : times.begin() + static_cast<std::ptrdiff_t>(counts.size());
        sweep->completed = true;
        sweep->thread_counts = counts;
        sweep->rounds.assign(first, first + static_cast<std::ptrdiff_t>(counts.size()));
        for (const std::vector<double>& side : sweep->rounds) {
            sweep->ns_per_call.push_back(median(side));
        }
    }
    return result;
}

void open_pair(const velmar_library& velmar, const spinning_workers& workers) {
    velmar.open(static_cast<double>(workers.first_id()), static_cast<double>(workers.second_id()));
}

}  // namespace

double sweeps::scaling_ratio() const {
    // Velmar's one-thread time over its N-thread time, over the same for the
    // other side, round by round.
    std::vector<double> ratios;
    for (std::size_t round = 0; round < velmar.rounds.front().size(); ++round) {
        const double velmar_scaling = velmar.rounds.front()[round] / velmar.rounds.back()[round];
        const double other_scaling = without.rounds.front()[round] / without.rounds.back()[round];
        ratios.push_back(velmar_scaling / other_scaling);
    }
    return median(std::move(ratios));
}

double sweeps::throughput_ratio() const {
    // Time per call without Velmar over time per call through it.
    return median_of_ratios(without.rounds.back(), velmar.rounds.back());
}

std::vector<int> thread_counts_up_to(int most) {
    std::vector<int> counts;
    for (int count = 1; count < most; count *= 2) {
        counts.push_back(count);
    }
    counts.push_back(most);
    return counts;
}

sweeps sweep_refused(const velmar_library& velmar, const floor_library& floor, int most_threads) {
    velmar.discard();
    velmar_resume_fn current = velmar.resume;
    thread_gang gang(most_threads, [&current](const std::atomic<bool>& stop) -> std::int64_t {
        velmar_resume_fn call = current;
        std::int64_t calls = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            for (int i = 0; i < refused_calls_between_looks; ++i) {
                if (call() != 0.0) {
                    return -1;
                }
            }
            calls += refused_calls_between_looks;
        }
        return calls;
    });
    sweeps result;
    if (!gang.started()) {
        return result;
    }
    const std::vector<int> counts = thread_counts_up_to(most_threads);
    std::vector<timed_round> sides;
    for (velmar_resume_fn call : {velmar.resume, floor.call}) {
        for (const int count : counts) {
            sides.emplace_back([&gang, &current, call, count] {
                current = call;
                return ns_per_call(gang.run(count, refused_window));
            });
        }
    }
    return split(counts, times_per_side(refused_rounds, warmup_rounds, sides));
}

sweeps sweep_cycle(const velmar_library& velmar, const spinning_workers& workers,
                   int most_threads) {
    open_pair(velmar, workers);
    host_pair host(workers.first_id(), workers.second_id());
    // What the threads of the current round call.
    struct pair_calls {
        std::function<double()> suspend;
        std::function<double()> resume;
    };
    const pair_calls through_velmar{velmar.suspend, velmar.resume};
    const pair_calls by_host{[&host] { return host.suspend(); }, [&host] { return host.resume(); }};
    const pair_calls* current = &through_velmar;
    thread_gang gang(most_threads, [&current](const std::atomic<bool>& stop) -> std::int64_t {
        const pair_calls& calls = *current;
        std::int64_t accepted = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            for (const std::function<double()>* call : {&calls.suspend, &calls.resume}) {
                const double result = (*call)();
                if (result == 1.0) {
                    ++accepted;
                } else if (result != 0.0) {
                    return -1;
                }
            }
        }
        return accepted;
    });
    if (!gang.started() || !host.opened()) {
        velmar.discard();
        return {};
    }
    const std::vector<int> counts =
        most_threads > 1 ? std::vector<int>{1, most_threads} : std::vector<int>{1};
    std::vector<timed_round> sides;
    for (const pair_calls* calls : {&through_velmar, &by_host}) {
        for (const int count : counts) {
            sides.emplace_back([&gang, &current, calls, count] {
                current = calls;
                const thread_gang::round round = gang.run(count, cycle_window);
                // Every accepted call moves the pair between running and
                // suspended: after an odd number it is left suspended, and
                // the next round has to find it running.
                if (round.count % 2 == 1 && calls->resume() != 1.0) {
                    return -1.0;
                }
                return ns_per_call(round);
            });
        }
    }
    std::vector<std::vector<double>> times = times_per_side(cycle_rounds, warmup_rounds, sides);
    velmar.discard();
    return split(counts, std::move(times));
}

}  // namespace velmar::bench
