// Google Benchmark's console output, followed by the one figure that carries
// over from machine to machine: how the time of one benchmark compares with
// another's measured in the same run.
#ifndef VELMAR_BENCH_NATIVE_RATIO_REPORTER_H
#define VELMAR_BENCH_NATIVE_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace velmar::bench {

class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    ratio_reporter(std::string numerator, std::string denominator, OutputOptions options);

    void ReportRuns(const std::vector<Run>& reports) override;
    void Finalize() override;

  private:
    // Per benchmark name, the real time per iteration: the median over the
    // repetitions where there were several, else the single run's.
    [[nodiscard]] const double* time_of(const std::string& name) const;

    std::string numerator_;
    std::string denominator_;
    std::map<std::string, double> medians_;
    std::map<std::string, double> single_runs_;
};

}  // namespace velmar::bench

#endif  // VELMAR_BENCH_NATIVE_RATIO_REPORTER_H
