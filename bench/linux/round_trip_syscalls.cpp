// Round trips (velmar_suspend + velmar_resume) through a given libvelmar.so on
// two threads of its own, spinning or asleep in a futex wait, for a system
// call counter to run: count_round_trip_syscalls.sh runs it twice, with and
// without the round trips, and divides the difference by their number.
//
// Usage: round_trip_syscalls LIBRARY ROUND_TRIPS spinning|blocked
#include <dlfcn.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <thread>

#include "velmar.h"

namespace {

std::array<std::atomic<pid_t>, 2> tids{};
std::atomic<bool> stop{false};
std::atomic<std::uint32_t> never_set{0};
std::atomic<std::uint64_t> steps{0};

void work(std::size_t index, bool blocked) {
    tids.at(index).store(static_cast<pid_t>(syscall(SYS_gettid)));
    while (!stop.load(std::memory_order_relaxed)) {
        if (blocked) {
            syscall(SYS_futex, &never_set, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
        } else {
            steps.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: round_trip_syscalls LIBRARY ROUND_TRIPS spinning|blocked\n";
        return 2;
    }
    const long round_trips = std::strtol(argv[2], nullptr, 10);
    const bool blocked = std::string_view(argv[3]) == "blocked";
    void* library = dlopen(argv[1], RTLD_NOW);
    if (library == nullptr) {
        std::cerr << dlerror() << '\n';
        return 1;
    }
    auto open = reinterpret_cast<velmar_open_fn>(dlsym(library, "_Velmar_Open_"));
    auto suspend = reinterpret_cast<velmar_suspend_fn>(dlsym(library, "velmar_suspend"));
    auto resume = reinterpret_cast<velmar_resume_fn>(dlsym(library, "velmar_resume"));
    if (open == nullptr || suspend == nullptr || resume == nullptr) {
        std::cerr << "an entry point is missing\n";
        return 1;
    }
    std::thread first(work, 0U, blocked);
    std::thread second(work, 1U, blocked);
    while (tids[0].load() == 0 || tids[1].load() == 0) {
        std::this_thread::yield();
    }
    open(tids[0].load(), tids[1].load());
    // The first suspend chooses the signal and installs its handler.
    const bool warmed = suspend() == 1.0 && resume() == 1.0;
    for (long i = 0; i < round_trips && warmed; ++i) {
        if (suspend() != 1.0 || resume() != 1.0) {
            std::cerr << "a call was refused\n";
            return 1;
        }
    }
    stop.store(true);
    never_set.store(1);
    syscall(SYS_futex, &never_set, FUTEX_WAKE_PRIVATE, 2, nullptr, nullptr, 0);
    first.join();
    second.join();
    return warmed ? 0 : 1;
}
