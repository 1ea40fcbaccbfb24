// What loading libvelmar.so costs a host: dlopen plus dlclose of the library
// against the same for the floor library, built the same way with one empty
// function. Both are linked to stay mapped once loaded (a thread parked by
// libvelmar.so runs its code), so every load happens in a child process that
// has loaded neither, each time of a fresh copy of the file: every dlopen
// maps and relocates the library, as a host's first one does, and every
// child starts with the same libraries loaded.
//
// A load takes tens of microseconds, most of it the kernel's (mappings, page
// faults), whose cost on a shared machine drifts from one moment to the next
// by more than the two libraries differ. So the children come in pairs, one
// for each library, one right after the other, and the figure is the median
// of the per-pair ratios (paired_batches.h): the ratio of each side's median
// over separate repetitions moved between 0.9 and 1.7 from run to run.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "bench/common/figure.h"
#include "bench/common/paired_batches.h"
#include "bench/linux/library_paths.h"

namespace {

namespace fs = std::filesystem;

constexpr int loads_per_child = 10;

// Copies of one library, each loaded once by every child.
std::vector<std::string> make_copies(const fs::path& directory, const std::string& original,
                                     const std::string& stem) {
    std::vector<std::string> copies;
    for (int i = 0; i < loads_per_child; ++i) {
        const fs::path copy = directory / (stem + std::to_string(i) + ".so");
        std::error_code error;
        if (!fs::copy_file(original, copy, fs::copy_options::overwrite_existing, error)) {
            return {};
        }
        copies.push_back(copy.string());
    }
    return copies;
}

// In the child: the seconds that loading and closing every copy took, or a
// negative value when one did not load.
double load_every_copy(const std::vector<std::string>& copies) {
    double seconds = 0;
    for (const std::string& copy : copies) {
        const auto start = std::chrono::steady_clock::now();
        void* handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            return -1;
        }
        dlclose(handle);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return seconds;
}

// The seconds that a fresh child took for its loads, or a negative value on
// failure.
double seconds_of_child(const std::vector<std::string>* copies, int loads) {
    if (loads != static_cast<int>(copies->size())) {
        return -1;
    }
    std::array<int, 2> pipe_ends{};
    if (pipe(pipe_ends.data()) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        const double seconds = load_every_copy(*copies);
        const bool written = write(pipe_ends[1], &seconds, sizeof seconds) == sizeof seconds;
        _exit(written ? 0 : 1);
    }
    close(pipe_ends[1]);
    double seconds = -1;
    const bool read_back =
        child > 0 && read(pipe_ends[0], &seconds, sizeof seconds) == sizeof seconds;
    close(pipe_ends[0]);
    int status = 0;
    if (child > 0) {
        waitpid(child, &status, 0);
    }
    return read_back ? seconds : -1;
}

}  // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "velmar-load-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::cerr << "no temporary directory for the copies\n";
        return 1;
    }
    const fs::path directory = pattern;
    const std::vector<std::string> velmar =
        make_copies(directory, velmar::bench::velmar_library_path(), "libvelmar-");
    const std::vector<std::string> floor =
        make_copies(directory, velmar::bench::floor_library_path(), "libvelmar_floor-");
    int status = 1;
    if (velmar.empty() || floor.empty()) {
        std::cerr << "the libraries could not be copied\n";
    } else {
        constexpr velmar::bench::paired_batches_plan plan{
            .blocks = 5, .pairs_per_block = 100, .batch = loads_per_child};
        const velmar::bench::paired_batches_result result =
            velmar::bench::compare_paired_batches(plan, seconds_of_child, &velmar, &floor);
        if (result.completed) {
            // Here a batch is one child's loads.
            const std::string extra = result.json(plan, "loads_per_child");
            velmar::bench::print_figure(
                {.word = "load",
                 .measured = {"dlopen + dlclose of a fresh copy of libvelmar.so",
                              result.measured_ns, "ns/load"},
                 .reference = {"dlopen + dlclose of a fresh copy of libvelmar_floor.so",
                               result.reference_ns, "ns/load"},
                 .ratio = result.ratio,
                 .extra = extra.c_str()});
            status = 0;
        } else {
            std::cerr << "a child could not load a copy\n";
        }
    }
    std::error_code ignored;
    fs::remove_all(directory, ignored);
    return status;
}
