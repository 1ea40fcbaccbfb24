// The estimator for calls that take nanoseconds: batches of the two sides in
// pairs, one right after the other, and the median over the pairs of the
// ratio within each pair. The two batches of a pair run on the same core at
// the same speed, which on a shared virtual machine is not the case for two
// batches far apart: the fastest batch of each side, or a median of each
// side's batches, mixes moments of different speed and moves the ratio by a
// tenth from run to run. A pair that other work interrupted gives an outlier,
// which the median passes over. The pairs fall into blocks, each with a
// median of its own: their range is the estimator's spread within the run.
#ifndef VELMAR_BENCH_COMMON_PAIRED_BATCHES_H
#define VELMAR_BENCH_COMMON_PAIRED_BATCHES_H

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace velmar::bench {

struct paired_batches_plan {
    int blocks;
    int pairs_per_block;
    int batch;  // calls per batch
};

struct paired_batches_result {
    bool completed = false;
    double ratio = 0;        // median over all pairs
    double measured_ns = 0;  // per call, median over the batches
    double reference_ns = 0;
    double lowest_block_ratio = 0;
    double highest_block_ratio = 0;

    // The JSON members that say how the ratio was estimated, for figure::extra;
    // `batch_member` names what a batch counts.
    [[nodiscard]] std::string json(const paired_batches_plan& plan,
                                   const char* batch_member = "calls_per_batch") const {
        std::array<char, 256> text{};
        static_cast<void>(
            std::snprintf(text.data(), text.size(),
                          R"("estimator": "median of per-pair ratios", "spread": [%.4g, %.4g], )"
                          R"("blocks": %d, "pairs_per_block": %d, "%s": %d)",
                          lowest_block_ratio, highest_block_ratio, plan.blocks,
                          plan.pairs_per_block, batch_member, plan.batch));
        return text.data();
    }
};

inline double median_of(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// `seconds_of(run, calls)` times `calls` calls of `run` and returns the
// seconds, or a negative value when a call failed.
template <typename Timer, typename Side>
paired_batches_result compare_paired_batches(const paired_batches_plan& plan, Timer seconds_of,
                                             Side measured, Side reference) {
    paired_batches_result result;
    std::vector<double> all_ratios;
    std::vector<double> measured_times;
    std::vector<double> reference_times;
    result.lowest_block_ratio = std::numeric_limits<double>::infinity();
    result.highest_block_ratio = 0;
    for (int block = 0; block < plan.blocks; ++block) {
        std::vector<double> block_ratios;
        for (int pair = 0; pair < plan.pairs_per_block; ++pair) {
            // Either side goes first in every other pair.
            const bool measured_first = pair % 2 == 0;
            const double first = seconds_of(measured_first ? measured : reference, plan.batch);
            const double second = seconds_of(measured_first ? reference : measured, plan.batch);
            if (first < 0 || second < 0) {
                return {};
            }
            const double measured_seconds = measured_first ? first : second;
            const double reference_seconds = measured_first ? second : first;
            block_ratios.push_back(measured_seconds / reference_seconds);
            measured_times.push_back(measured_seconds);
            reference_times.push_back(reference_seconds);
        }
        const double block_ratio = median_of(block_ratios);
        result.lowest_block_ratio = std::min(result.lowest_block_ratio, block_ratio);
        result.highest_block_ratio = std::max(result.highest_block_ratio, block_ratio);
        all_ratios.insert(all_ratios.end(), block_ratios.begin(), block_ratios.end());
    }
    result.completed = true;
    result.ratio = median_of(all_ratios);
    result.measured_ns = median_of(measured_times) * 1e9 / plan.batch;
    result.reference_ns = median_of(reference_times) * 1e9 / plan.batch;
    return result;
}

}  // namespace velmar::bench

#endif  // VELMAR_BENCH_COMMON_PAIRED_BATCHES_H
