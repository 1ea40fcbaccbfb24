/*
 * Starts the threads, waits until both have published their identifiers, and joins them on
 * destruction. The turn counters are the evidence that both_stand_still compares across a short
 * sleep.
 */
#include "bench/linux/spinning_threads.h"

#include <unistd.h>

#include <chrono>

namespace velmar::bench {

spinning_threads::spinning_threads(const hook& on_start, const hook& on_stop) {
    for (std::size_t i = 0; i < count; ++i) {
        // The hooks are captured by copy, because on_stop runs long after the constructor's
        // reference parameters are gone.
        threads_.at(i) = std::thread([this, i, on_start, on_stop] {
            if (on_start) {
                on_start(i);
            }
            worker& self = workers_.at(i);
            self.tid = gettid();
            self.handle = pthread_self();
            // Counted only after tid and handle are written, so a constructor that sees the full
            // count can let others read them.
            started_.fetch_add(1);
            while (!stop_.load(std::memory_order_relaxed)) {
                self.turns.fetch_add(1, std::memory_order_relaxed);
            }
            if (on_stop) {
                on_stop(i);
            }
        });
    }
    // The identifiers are the threads' own to find out.
    while (started_.load() != count) {
        std::this_thread::yield();
    }
}

spinning_threads::~spinning_threads() {
    stop_.store(true);
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

bool spinning_threads::both_stand_still() const {
    const std::uint64_t first = turns(0);
    const std::uint64_t second = turns(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return turns(0) == first && turns(1) == second;
}

}  // namespace velmar::bench
