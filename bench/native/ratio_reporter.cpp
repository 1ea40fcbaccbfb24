/*
 * Remembers the real time per iteration of finished runs by function name, and after the usual
 * console report prints the quotient of the two named ones.
 */
#include "bench/native/ratio_reporter.h"

#include <iomanip>
#include <ostream>
#include <utility>

namespace velmar::bench {

ratio_reporter::ratio_reporter(std::string numerator, std::string denominator,
                               OutputOptions options)
    : ConsoleReporter(options),
      numerator_(std::move(numerator)),
      denominator_(std::move(denominator)) {}

void ratio_reporter::ReportRuns(const std::vector<Run>& reports) {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
        // Only the function name is the key, so runs of one function with different arguments or
        // thread counts share an entry, and the latest stays.
        const std::string& name = run.run_name.function_name;
        if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
            medians_[name] = run.GetAdjustedRealTime();
        } else if (run.run_type == Run::RT_Iteration) {
            single_runs_[name] = run.GetAdjustedRealTime();
        }
    }
}

// Returns nullptr for a name that was never stored, which makes Finalize print no ratio.
const double* ratio_reporter::time_of(const std::string& name) const {
    if (const auto median = medians_.find(name); median != medians_.end()) {
        return &median->second;
    }
    const auto single = single_runs_.find(name);
    return single == single_runs_.end() ? nullptr : &single->second;
}

void ratio_reporter::Finalize() {
    ConsoleReporter::Finalize();
    const double* numerator = time_of(numerator_);
    const double* denominator = time_of(denominator_);
    if (numerator == nullptr || denominator == nullptr) {
        return;  // one of them was filtered out
    }
    // Times of 30 and 12 print as 2.50. Both must be in the same time unit, as nothing is
    // converted here.
    GetOutputStream() << '\n'
                      << numerator_ << " / " << denominator_ << " = " << std::fixed
                      << std::setprecision(2) << *numerator / *denominator
                      << (medians_.empty() ? " (single runs)" : " (medians)") << '\n';
}

}  // namespace velmar::bench
