// What loading Velmar.dll costs a host: LoadLibraryA plus FreeLibrary of
// Velmar.dll against the same for the floor library, built the same way with
// one empty function. Neither is loaded otherwise in this process, so every
// LoadLibraryA maps the file and every FreeLibrary unmaps it.
#include <windows.h>

#include <cstdio>
#include <iostream>

#include "bench/common/figure.h"
#include "bench/win/side_by_side.h"

namespace {

// A load takes Wine's server several round trips, whose latency drifts:
// short rounds, many of them, let both sides meet the same drift.
constexpr velmar::bench::comparison_plan plan{.rounds = 301, .batch = 2, .warmup_rounds = 2};

// False when the file did not load, or stayed mapped after FreeLibrary, in
// which case the next round would time only a reference count.
bool load_and_free(const char* file_name) {
    HMODULE module = LoadLibraryA(file_name);
    if (module == nullptr) {
        return false;
    }
    return FreeLibrary(module) != FALSE && GetModuleHandleA(file_name) == nullptr;
}

auto load_rounds(const char* file_name) {
    return [file_name](int batch) {
        for (int i = 0; i < batch; ++i) {
            HMODULE module = LoadLibraryA(file_name);
            if (module == nullptr || FreeLibrary(module) == FALSE) {
                return false;
            }
        }
        return true;
    };
}

}  // namespace

int main() {
    for (const char* file_name : {"Velmar.dll", "VelmarFloor.dll"}) {
        if (!load_and_free(file_name)) {
            std::cerr << file_name << " did not load and unload\n";
            return 1;
        }
    }
    const velmar::bench::comparison result = velmar::bench::compare_side_by_side(
        plan, load_rounds("Velmar.dll"), load_rounds("VelmarFloor.dll"));
    if (!result.completed) {
        std::cerr << "a LoadLibraryA or FreeLibrary failed\n";
        return 1;
    }
    velmar::bench::print_figure(
        {.word = "load",
         .measured = {"LoadLibraryA + FreeLibrary of Velmar.dll", result.a_median_ns, "ns/load"},
         .reference = {"LoadLibraryA + FreeLibrary of VelmarFloor.dll", result.b_median_ns,
                       "ns/load"},
         .ratio = result.ratio()});
    return 0;
}
