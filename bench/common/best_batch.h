// The estimator for calls that take nanoseconds: each side's best batch.
// Batches of both sides alternate; the fastest batch of each is the one that
// nothing else on the machine interrupted, so the ratio of the two bests
// holds from run to run where a ratio of medians follows the machine's load.
// The rounds fall into blocks, each giving a ratio of its own bests: their
// range is the estimator's spread within the run.
#ifndef VELMAR_BENCH_COMMON_BEST_BATCH_H
#define VELMAR_BENCH_COMMON_BEST_BATCH_H

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <string>

namespace velmar::bench {

struct best_batch_plan {
    int blocks;
    int rounds_per_block;
    int batch;  // calls per batch
};

struct best_batch_result {
    bool completed = false;
    double measured_ns = 0;  // per call, in the best batch
    double reference_ns = 0;
    double lowest_block_ratio = 0;
    double highest_block_ratio = 0;
    [[nodiscard]] double ratio() const { return measured_ns / reference_ns; }

    // The JSON members that say how the ratio was estimated, for figure::extra.
    [[nodiscard]] std::string json(const best_batch_plan& plan) const {
        std::array<char, 256> text{};
        std::snprintf(text.data(), text.size(),
                      R"("estimator": "ratio of best batches", "spread": [%.4g, %.4g], )"
                      R"("blocks": %d, "batches_per_block": %d, "calls_per_batch": %d)",
                      lowest_block_ratio, highest_block_ratio, plan.blocks, plan.rounds_per_block,
                      plan.batch);
        return text.data();
    }
};

// `seconds_of(run, calls)` times `run(calls)` (which returns false when a call
// failed) and returns its seconds, or a negative value on a failure.
template <typename Timer, typename Measured, typename Reference>
best_batch_result compare_best_batches(const best_batch_plan& plan, Timer seconds_of,
                                       Measured measured, Reference reference) {
    best_batch_result result;
    result.lowest_block_ratio = std::numeric_limits<double>::infinity();
    double best_measured = std::numeric_limits<double>::infinity();
    double best_reference = best_measured;
    for (int block = 0; block < plan.blocks; ++block) {
        double block_measured = std::numeric_limits<double>::infinity();
        double block_reference = block_measured;
        for (int round = 0; round < plan.rounds_per_block; ++round) {
            // Either side goes first in every other round.
            const bool measured_first = round % 2 == 0;
            for (int turn = 0; turn < 2; ++turn) {
                const bool of_measured = (turn == 0) == measured_first;
                const double seconds = of_measured ? seconds_of(measured, plan.batch)
                                                   : seconds_of(reference, plan.batch);
                if (seconds < 0) {
                    return {};
                }
                double& best = of_measured ? block_measured : block_reference;
                best = std::min(best, seconds);
            }
        }
        const double block_ratio = block_measured / block_reference;
        result.lowest_block_ratio = std::min(result.lowest_block_ratio, block_ratio);
        result.highest_block_ratio = std::max(result.highest_block_ratio, block_ratio);
        best_measured = std::min(best_measured, block_measured);
        best_reference = std::min(best_reference, block_reference);
    }
    result.completed = true;
    result.measured_ns = best_measured * 1e9 / plan.batch;
    result.reference_ns = best_reference * 1e9 / plan.batch;
    return result;
}

}  // namespace velmar::bench

#endif  // VELMAR_BENCH_COMMON_BEST_BATCH_H
