/*
 * Gathers times and item rates while benchmarks report, then prints a ratio for every requested
 * pair of runs that was measured. ReportRuns fills two maps keyed by function name and thread
 * count; Finalize reads them through medians_of, so the runs have to be reported before it is
 * called. Two free functions set up the library's flags and the console colours.
 */
#include "bench/native/figure_reporter.h"

#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <utility>

namespace velmar::bench {

figure_reporter::figure_reporter(std::vector<figure_spec> figures, OutputOptions options)
    : ConsoleReporter(options), figures_(std::move(figures)) {}

void figure_reporter::ReportRuns(const std::vector<Run>& reports) {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
        medians values{.real_time = run.GetAdjustedRealTime()};
        // The counter exists only for benchmarks that count items; without it the rate stays 0.
        if (const auto items = run.counters.find("items_per_second"); items != run.counters.end()) {
            values.items_per_second = items->second.value;
        }
        // function_name carries no thread suffix, so the count is a separate part of the key.
        const run_key key{run.run_name.function_name, static_cast<int>(run.threads)};
        if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
            medians_[key] = values;
        } else if (run.run_type == Run::RT_Iteration) {
            // Each repetition reported here replaces the one before, so the last one stays.
            single_runs_[key] = values;
        }
    }
}

// Prefers the median and falls back to the single run, which serves when repetitions are set to 1.
// Returns nullptr when neither map has the key. The pointer leads into a map node, which later
// insertions do not move.
const figure_reporter::medians* figure_reporter::medians_of(const std::string& run,
                                                            int threads) const {
    const run_key key{run, threads};
    if (const auto median = medians_.find(key); median != medians_.end()) {
        return &median->second;
    }
    const auto single = single_runs_.find(key);
    return single == single_runs_.end() ? nullptr : &single->second;
}

void figure_reporter::Finalize() {
    ConsoleReporter::Finalize();
    std::ostream& out = GetOutputStream();
    out << '\n';
    out.flush();
    // Starts true here and is cleared by the first spec with a missing run, so complete() means
    // nothing before Finalize.
    complete_ = true;
    for (const figure_spec& spec : figures_) {
        // A spec with 0 threads looks up the one-thread run, while the printed figure keeps the 0.
        const int threads = std::max(spec.threads, 1);
        const bool scaling = spec.what == figure_spec::measure::scaling;
        const medians* measured = medians_of(spec.measured_run, threads);
        // Scaling takes both sides at the same thread count and ignores reference_threads.
        const medians* reference =
            medians_of(spec.reference_run, scaling ? threads : spec.reference_threads);
        const medians* measured_alone = scaling ? medians_of(spec.measured_run, 1) : measured;
        const medians* reference_alone = scaling ? medians_of(spec.reference_run, 1) : reference;
        if (measured == nullptr || reference == nullptr || measured_alone == nullptr ||
            reference_alone == nullptr) {
            complete_ = false;  // filtered out, or a run failed
            continue;
        }
        double measured_value = measured->real_time;
        double reference_value = reference->real_time;
        // For times the unit is only a label: nothing is converted, so it has to match the unit
        // the benchmark reports in.
        const char* unit = spec.unit;
        if (spec.what == figure_spec::measure::throughput) {
            measured_value = measured->items_per_second / 1e6;
            reference_value = reference->items_per_second / 1e6;
            unit = "calls/us";
        } else if (scaling) {
            // With 80 million items per second from eight threads and 10 million from one, this
            // side scales 8 times; a reference that scales 4 times makes the ratio 2.
            measured_value = measured->items_per_second / measured_alone->items_per_second;
            reference_value = reference->items_per_second / reference_alone->items_per_second;
            unit = "x one thread";
        }
        print_figure({.word = spec.word,
                      .measured = {spec.measured_what, measured_value, unit},
                      .reference = {spec.reference_what, reference_value, unit},
                      .ratio = measured_value / reference_value,
                      .threads = spec.threads,
                      .build = spec.build});
    }
}

bool initialise_interleaved(int argc, char** argv, int repetitions) {
    // Kept for the life of the program, as argv would be.
    static std::vector<std::string> arguments;
    arguments = {argv[0], "--benchmark_repetitions=" + std::to_string(repetitions),
                 "--benchmark_enable_random_interleaving=true",
                 "--benchmark_display_aggregates_only=true"};
    // Skips argv[0], already placed first above, so argc must be at least 1.
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    static std::vector<char*> argument_pointers;
    argument_pointers.reserve(arguments.size());
    for (std::string& argument : arguments) {
        // Pointers are taken only once the list of strings is full, since growing it could move
        // them.
        argument_pointers.push_back(argument.data());
    }
    int argument_count = static_cast<int>(argument_pointers.size());
    // Initialize removes the flags it knows and lowers the count; whatever remains after the
    // program name is unrecognised.
    benchmark::Initialize(&argument_count, argument_pointers.data());
    return !benchmark::ReportUnrecognizedArguments(argument_count, argument_pointers.data());
}

benchmark::ConsoleReporter::OutputOptions console_options() {
    return isatty(STDOUT_FILENO) != 0 ? benchmark::ConsoleReporter::OO_Color
                                      : benchmark::ConsoleReporter::OO_None;
}

}  // namespace velmar::bench
