// One benchmark figure as a line that scripts/run-bench.sh collects: the two
// sides measured side by side, their medians and units, and their ratio. The
// goals are not here: bench/report.py holds them, in one place for every build.
#ifndef VELMAR_BENCH_COMMON_FIGURE_H
#define VELMAR_BENCH_COMMON_FIGURE_H

#include <cstdio>

namespace velmar::bench {

// The build a benchmark program belongs to, as it appears in figure names.
#ifndef VELMAR_BENCH_BUILD
#error "VELMAR_BENCH_BUILD names the build: x86, x64 or linux"
#endif
inline constexpr const char* build_name = VELMAR_BENCH_BUILD;

struct side {
    const char* what;  // plain text, no quotes or backslashes
    double median;
    const char* unit;
};

struct figure {
    const char* word;                // refused, cycle, ...; the name is word/build
    side measured;                   // through Velmar
    side reference;                  // the floor, the host's own calls, or one thread
    double ratio;                    // measured against reference, as the goal reads it
    int threads = 0;                 // host threads calling at once, where that matters
    const char* build = build_name;  // or what the figure holds for every build
    // Further members of the JSON object, already written as JSON (how the
    // ratio was estimated, its spread, the rounds), or null.
    const char* extra = nullptr;
};

// "figure " and a JSON object on one line of standard output.
inline void print_figure(const figure& f) {
    std::printf(
        "figure {\"name\": \"%s/%s\", \"ratio\": %.4g, "
        "\"measured\": \"%s\", \"measured_median\": %.6g, \"measured_unit\": \"%s\", "
        "\"reference\": \"%s\", \"reference_median\": %.6g, \"reference_unit\": \"%s\"",
        f.word, f.build, f.ratio, f.measured.what, f.measured.median, f.measured.unit,
        f.reference.what, f.reference.median, f.reference.unit);
    if (f.threads > 0) {
        std::printf(", \"threads\": %d", f.threads);
    }
    if (f.extra != nullptr) {
        std::printf(", %s", f.extra);
    }
    std::printf("}\n");
}

}  // namespace velmar::bench

#endif  // VELMAR_BENCH_COMMON_FIGURE_H
