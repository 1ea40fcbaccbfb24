/*
 * Runs competing pieces of work in interleaved rounds and reduces their times to medians.
 * times_per_side drives the rounds; median_per_side reduces them to one number per side, while
 * median_of_ratios compares two sides round by round. A negative time from a side drops all
 * rounds, so an empty vector stands for failure.
 */
#include "bench/win/side_by_side.h"

#include <algorithm>
#include <utility>

namespace velmar::bench {

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    // With {1, 3, 5, 9} middle is 2, so the result is (3 + 5) / 2 = 4.
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double seconds_since(const LARGE_INTEGER& start) {
    LARGE_INTEGER frequency;
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart - start.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

std::vector<std::vector<double>> times_per_side(int rounds, int warmup_rounds,
                                                const std::vector<timed_round>& sides) {
    const std::size_t count = sides.size();
    std::vector<std::vector<double>> times(count);
    for (int round = -warmup_rounds; round < rounds; ++round) {
        // Adding warmup_rounds keeps the sum from being negative before the unsigned cast: with
        // two sides and two warm-ups, rounds -2, -1, 0 start with sides 0, 1, 0.
        const auto first = static_cast<std::size_t>(round + warmup_rounds) % count;
        for (std::size_t step = 0; step < count; ++step) {
            const std::size_t side = (first + step) % count;
            const double time = sides[side]();
            if (time < 0) {
                return {};
            }
            if (round >= 0) {
                times[side].push_back(time);
            }
        }
    }
    return times;
}

std::vector<double> median_per_side(int rounds, int warmup_rounds,
                                    const std::vector<timed_round>& sides) {
    std::vector<double> medians;
    for (std::vector<double>& side_times : times_per_side(rounds, warmup_rounds, sides)) {
        medians.push_back(median(std::move(side_times)));
    }
    return medians;
}

double median_of_ratios(const std::vector<double>& measured, const std::vector<double>& reference) {
    std::vector<double> ratios;
    // Pairs by round: {10, 20, 30} over {5, 20, 15} gives 2, 1, 2 and so 2, where the two medians
    // would give 20 / 15.
    for (std::size_t i = 0; i < measured.size() && i < reference.size(); ++i) {
        ratios.push_back(measured[i] / reference[i]);
    }
    return median(std::move(ratios));
}

}  // namespace velmar::bench
