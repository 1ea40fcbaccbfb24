// Google Benchmark's console output, followed by the figures that carry over
// from machine to machine: how one benchmark compares with another measured
// in the same run, from the medians of their repetitions.
#ifndef VELMAR_BENCH_NATIVE_FIGURE_REPORTER_H
#define VELMAR_BENCH_NATIVE_FIGURE_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/common/figure.h"

namespace velmar::bench {

struct figure_spec {
    enum class measure {
        time,        // real time per iteration; the ratio is measured over reference
        throughput,  // items per second; the ratio is measured over reference
        // Items per second from `threads` threads over the same from one, of
        // each run; the ratio is the measured run's scaling over the reference's.
        scaling
    };

    const char* word;
    std::string measured_run;  // Google Benchmark's run name, e.g. "refused/threads:8"
    const char* measured_what;
    std::string reference_run;
    const char* reference_what;
    measure what = measure::time;
    const char* unit = "ns/call";  // of time per iteration; throughput is in calls/us
    int threads = 0;
    // The threads of the reference run, for time and throughput figures.
    int reference_threads = 1;
    const char* build = build_name;
};

class figure_reporter : public benchmark::ConsoleReporter {
  public:
    figure_reporter(std::vector<figure_spec> figures, OutputOptions options);

    void ReportRuns(const std::vector<Run>& reports) override;
    void Finalize() override;

    // Whether every figure had both of its runs.
    [[nodiscard]] bool complete() const { return complete_; }

  private:
    struct medians {
        double real_time = 0;         // per iteration, in the run's time unit
        double items_per_second = 0;  // where the benchmark counts items
    };
    [[nodiscard]] const medians* medians_of(const std::string& run, int threads) const;

    std::vector<figure_spec> figures_;
    // By registered name and thread count.
    using run_key = std::pair<std::string, int>;
    std::map<run_key, medians> medians_;      // over repetitions
    std::map<run_key, medians> single_runs_;  // where there were none
    bool complete_ = false;
};

// Options for the benchmark library that every native benchmark starts from:
// repetitions interleaved at random give each side the same share of the
// machine's ups and downs. Flags given on the command line come later and
// override these. Returns false on an unknown flag.
bool initialise_interleaved(int argc, char** argv, int repetitions);

// The console options of Google Benchmark's own reporter: colour only on a
// terminal.
benchmark::ConsoleReporter::OutputOptions console_options();

}  // namespace velmar::bench

#endif  // VELMAR_BENCH_NATIVE_FIGURE_REPORTER_H
