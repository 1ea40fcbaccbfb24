// What loading libvelmar.so costs a host: dlopen plus dlclose of the library
// against the same for the floor library, built the same way with one empty
// function. Both are linked to stay mapped once loaded (a thread parked by
// libvelmar.so runs its code), so every load happens in a child process that
// has loaded neither, each time of a fresh copy of the file: every dlopen
// maps and relocates the library, as a host's first one does, and every
// child starts with the same libraries loaded.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "bench/linux/shared_library.h"
#include "bench/native/figure_reporter.h"

namespace {

namespace fs = std::filesystem;

constexpr int loads_per_child = 10;
// Each repetition's time is the mean of this many children's.
constexpr int children_per_repetition = 20;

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

// The seconds per load in a fresh child, or a negative value on failure.
double seconds_per_load_in_child(const std::vector<std::string>& copies) {
    std::array<int, 2> pipe_ends{};
    if (pipe(pipe_ends.data()) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        const double seconds = load_every_copy(copies);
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
    return read_back && seconds >= 0 ? seconds / static_cast<double>(copies.size()) : -1;
}

const std::vector<std::string>* velmar_copies = nullptr;
const std::vector<std::string>* floor_copies = nullptr;

// Each iteration is one child's loads; its time is theirs alone, per load.
void load_in_child(benchmark::State& state, const std::vector<std::string>& copies) {
    for ([[maybe_unused]] auto _ : state) {
        const double seconds = seconds_per_load_in_child(copies);
        if (seconds < 0) {
            state.SkipWithError("a child could not load a copy");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

void load_velmar(benchmark::State& state) {
    load_in_child(state, *velmar_copies);
}
void load_floor(benchmark::State& state) {
    load_in_child(state, *floor_copies);
}

}  // namespace

int main(int argc, char** argv) {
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
    } else if (velmar::bench::initialise_interleaved(argc, argv, 21)) {
        velmar_copies = &velmar;
        floor_copies = &floor;
        benchmark::RegisterBenchmark("load/velmar", load_velmar)
            ->UseManualTime()
            ->Iterations(children_per_repetition);
        benchmark::RegisterBenchmark("load/floor", load_floor)
            ->UseManualTime()
            ->Iterations(children_per_repetition);
        velmar::bench::figure_reporter reporter(
            {{.word = "load",
              .measured_run = "load/velmar",
              .measured_what = "dlopen + dlclose of a fresh copy of libvelmar.so",
              .reference_run = "load/floor",
              .reference_what = "dlopen + dlclose of a fresh copy of libvelmar_floor.so",
              .unit = "ns/load"}},
            velmar::bench::console_options());
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        status = reporter.complete() ? 0 : 1;
    }
    std::error_code ignored;
    fs::remove_all(directory, ignored);
    return status;
}
