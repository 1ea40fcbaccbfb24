#include "bench/win/contention.h"

#include <atomic>
#include <utility>

#include "bench/win/host_pair.h"
#include "bench/win/side_by_side.h"
#include "bench/win/thread_gang.h"

namespace velmar::bench {

namespace {

constexpr int refused_rounds = 21;
constexpr int refused_calls_per_round = 1 << 22;  // shared out among the threads
constexpr int cycle_rounds = 15;
constexpr int accepted_calls_per_round = 120;
constexpr int warmup_rounds = 1;

// Each side is one thread count; a round of a side times all of its threads.
contention_sweep sweep(const std::vector<int>& counts, int rounds, thread_gang& gang,
                       const std::function<double(thread_gang&, int)>& time_per_call) {
    contention_sweep result;
    if (!gang.started()) {
        return result;
    }
    std::vector<timed_round> sides;
    sides.reserve(counts.size());
    for (const int count : counts) {
        sides.emplace_back([&gang, &time_per_call, count] { return time_per_call(gang, count); });
    }
    result.ns_per_call = median_per_side(rounds, warmup_rounds, sides);
    result.completed = !result.ns_per_call.empty();
    result.thread_counts = counts;
    return result;
}

void open_pair(const velmar_library& velmar, const spinning_workers& workers) {
    velmar.open(static_cast<double>(workers.first_id()), static_cast<double>(workers.second_id()));
}

}  // namespace

std::vector<int> thread_counts_up_to(int most) {
    std::vector<int> counts;
    for (int count = 1; count < most; count *= 2) {
        counts.push_back(count);
    }
    counts.push_back(most);
    return counts;
}

contention_sweep sweep_refused(const velmar_library& velmar, int most_threads) {
    velmar.discard();
    thread_gang gang(most_threads, [&velmar](int count) {
        const int calls = refused_calls_per_round / count;
        for (int i = 0; i < calls; ++i) {
            if (velmar.resume() != 0.0) {
                return false;
            }
        }
        return true;
    });
    const auto time_per_call = [](thread_gang& threads, int count) {
        const int calls = refused_calls_per_round / count * count;
        const double seconds = threads.run(count);
        return seconds < 0 ? -1 : seconds * 1e9 / calls;
    };
    return sweep(thread_counts_up_to(most_threads), refused_rounds, gang, time_per_call);
}

cycle_sweeps sweep_cycle(const velmar_library& velmar, const spinning_workers& workers,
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
    std::atomic<int> accepted{0};
    thread_gang gang(most_threads, [&current, &accepted](int /*count*/) {
        const pair_calls& calls = *current;
        while (accepted.load(std::memory_order_relaxed) < accepted_calls_per_round) {
            for (const std::function<double()>* call : {&calls.suspend, &calls.resume}) {
                const double result = (*call)();
                if (result == 1.0) {
                    accepted.fetch_add(1, std::memory_order_relaxed);
                } else if (result != 0.0) {
                    return false;
                }
            }
        }
        return true;
    });
    cycle_sweeps result;
    if (!gang.started() || !host.opened()) {
        velmar.discard();
        return result;
    }
    const std::vector<int> counts = thread_counts_up_to(most_threads);
    std::vector<timed_round> sides;
    for (const pair_calls* calls : {&through_velmar, &by_host}) {
        for (const int count : counts) {
            sides.emplace_back([&gang, &current, &accepted, calls, count] {
                current = calls;
                accepted.store(0);
                const double seconds = gang.run(count);
                // A round that ends on an accepted suspend leaves the pair
                // suspended; the next one has to find it running.
                if (accepted.load() % 2 == 1 && calls->resume() != 1.0) {
                    return -1.0;
                }
                return seconds < 0 ? -1 : seconds * 1e9 / accepted.load();
            });
        }
    }
    const std::vector<double> medians = median_per_side(cycle_rounds, warmup_rounds, sides);
    velmar.discard();
    if (medians.empty()) {
        return result;
    }
    const auto middle = medians.begin() + static_cast<std::ptrdiff_t>(counts.size());
    result.velmar = {true, counts, {medians.begin(), middle}};
    result.host = {true, counts, {middle, medians.end()}};
    return result;
}

}  // namespace velmar::bench
