/*
 * Runs two workers that count turns or sleep on a futex word, and tells from outside what they are
 * doing. Spinning workers are judged to run by their counters, blocked ones by what state_of reads
 * from the kernel. The same futex call serves both a worker's own wait and possibly a stop, so the
 * address waited on tells them apart. Destruction needs both threads running, since it joins them.
 */
#include "bench/linux/worker_pair.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

#include "bench/linux/thread_state.h"

namespace velmar::bench {

namespace {

// The kernel sleeps only if the word still holds the expected value, so a change made just before
// the call is not missed.
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
    syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futex_wake(std::atomic<std::uint32_t>& word) {
    syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace

worker_pair::worker_pair(worker_mode mode, const hook& on_start, const hook& on_stop)
    : mode_(mode) {
    for (std::size_t i = 0; i < count; ++i) {
        threads_.at(i) = std::thread([this, i, on_start, on_stop] {
            if (on_start) {
                on_start(i);
            }
            worker& self = workers_.at(i);
            self.tid = gettid();
            self.handle = pthread_self();
            started_.fetch_add(1);
            while (!stop_.load(std::memory_order_relaxed)) {
                self.turns.fetch_add(1, std::memory_order_relaxed);
                if (mode_ == worker_mode::blocked) {
                    futex_wait(self.own_wait, 0);
                }
            }
            if (on_stop) {
                on_stop(i);
            }
        });
    }
    // The identifiers are the threads' own to find out; blocked workers are
    // of use only once they wait.
    while (started_.load() != count) {
        std::this_thread::yield();
    }
    // Should they not get there, the first round's check says so.
    static_cast<void>(await_running(std::chrono::milliseconds(1000)));
}

worker_pair::~worker_pair() {
    stop_.store(true);
    for (worker& each : workers_) {
        // The word changes before the wake: a worker that saw stop_ unset but is not yet asleep
        // finds 1 instead of 0 and returns at once.
        each.own_wait.store(1);
        futex_wake(each.own_wait);
    }
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

bool worker_pair::stand_still(std::chrono::nanoseconds still) const {
    const std::uint64_t first = turns(0);
    const std::uint64_t second = turns(1);
    const auto until = std::chrono::steady_clock::now() + still;
    // Spins on the clock, as a sleep of a few microseconds could last many times longer.
    while (std::chrono::steady_clock::now() < until) {
    }
    return turns(0) == first && turns(1) == second;
}

bool worker_pair::in_own_wait(std::size_t index) const {
    return waits_on_own_word(index, state_of(tid(index)));
}

bool worker_pair::waits_on_own_word(std::size_t index, const thread_state& state) const {
    return state.sleeping && state.system_call == SYS_futex &&
           state.first_argument == reinterpret_cast<std::uintptr_t>(&workers_.at(index).own_wait);
}

bool worker_pair::await_parked(std::chrono::milliseconds patience) const {
    const auto parked = [this](std::size_t index) {
        const thread_state state = state_of(tid(index));
        // An unreadable state counts as not parked, so it leads to a timeout and not to a false
        // success.
        return state.read && state.sleeping && !waits_on_own_word(index, state);
    };
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!parked(0) || !parked(1)) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
    }
    return true;
}

bool worker_pair::await_running(std::chrono::milliseconds patience) const {
    const std::uint64_t first = turns(0);
    const std::uint64_t second = turns(1);
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // The counts are compared with those read on entry, so a worker at 10 turns must reach 11,
        // and one worker moving is not enough.
        const bool running = mode_ == worker_mode::spinning
                                 ? turns(0) != first && turns(1) != second
                                 : in_own_wait(0) && in_own_wait(1);
        if (running) {
            return true;
        }
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        // Pauses between reads of /proc for blocked workers; spinning ones need only two counter
        // loads.
        if (mode_ == worker_mode::blocked) {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }
}

}  // namespace velmar::bench
