/*
 * Finds the library under test on disk and in memory. After the shared loader succeeds, load
 * records the module's base address, by which holds picks the module from the loader's list and
 * tests an address against its segments. park_signal relies on holds to recognise a handler that
 * lies in the library.
 */
#include "velmar_library.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <utility>

#include <gtest/gtest.h>

namespace velmar_linux {

namespace {

std::string program_directory() {
    std::array<char, 4096> path{};
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    std::string directory(path.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
    // Keeps the slash: "/opt/t/run" gives "/opt/t/". If the link could not be read, the result is
    // empty.
    return directory.substr(0, directory.find_last_of('/') + 1);
}

struct segment_query {
    std::uintptr_t base;
    std::uintptr_t address;
    bool found;
};

int find_in_segments(dl_phdr_info* info, std::size_t /*size*/, void* data) {
    auto* const query = static_cast<segment_query*>(data);
    // Returning 0 moves on to the next module; the 1 below ends the walk at the matching one.
    if (info->dlpi_addr != query->base) {
        return 0;
    }
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];  // NOLINT: the loader's array
        const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        // The end is exclusive: a segment at 0x1000 of size 0x200 holds 0x11ff but not 0x1200.
        if (segment.p_type == PT_LOAD && query->address >= start &&
            query->address < start + segment.p_memsz) {
            query->found = true;
        }
    }
    return 1;
}

}  // namespace

std::string library_under_test() {
    const char* const name = std::getenv("VELMAR_TEST_LIBRARY");  // NOLINT(concurrency-mt-unsafe)
    return program_directory() + (name != nullptr ? name : "libvelmar.so");
}

bool velmar_library::load(const std::string& path) {
    // Cleared first, so a failed load does not leave an earlier base behind.
    base_ = 0;
    if (!velmar::testing::velmar_library::load(path)) {
        return false;
    }
    Dl_info info{};
    if (dladdr(dlsym(module(), "velmar_suspend"), &info) != 0) {
        base_ = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    }
    return true;
}

bool velmar_library::holds(std::uintptr_t address) const {
    segment_query query{base_, address, false};
    dl_iterate_phdr(find_in_segments, &query);
    return query.found;
}

int velmar_library::park_signal() const {
    const auto handled_here = [this](int signal) {
        struct sigaction action {};
        // A null new action only reads the current one, leaving the handler untouched.
        return sigaction(signal, nullptr, &action) == 0 && (action.sa_flags & SA_SIGINFO) != 0 &&
               holds(reinterpret_cast<std::uintptr_t>(action.sa_sigaction));
    };
    // Asked separately because SIGURG lies outside the real-time range scanned below.
    if (handled_here(SIGURG)) {
        return SIGURG;
    }
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        if (handled_here(signal)) {
            return signal;
        }
    }
    return 0;
}

}  // namespace velmar_linux
