#include "bench/win/side_by_side.h"

#include <algorithm>
#include <utility>

namespace velmar::bench {

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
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

std::vector<double> median_per_side(int rounds, int warmup_rounds,
                                    const std::vector<timed_round>& sides) {
    const std::size_t count = sides.size();
    std::vector<std::vector<double>> times(count);
    for (int round = -warmup_rounds; round < rounds; ++round) {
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
    std::vector<double> medians;
    medians.reserve(count);
    for (std::vector<double>& side_times : times) {
        medians.push_back(median(std::move(side_times)));
    }
    return medians;
}

}  // namespace velmar::bench
