// The two threads a round-trip benchmark stops and lets go, either spinning
// (counting turns, as busy worker threads of a host would) or blocked in a
// futex wait of their own (as idle ones would), and the checks that tell
// whether both are stopped or running.
#ifndef VELMAR_BENCH_LINUX_WORKER_PAIR_H
#define VELMAR_BENCH_LINUX_WORKER_PAIR_H

#include <pthread.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "bench/linux/thread_state.h"

namespace velmar::bench {

enum class worker_mode { spinning, blocked };

class worker_pair {
  public:
    // `on_start` and `on_stop` run on each thread, given its index, before it
    // works and after, e.g. to register it with a collector.
    using hook = std::function<void(std::size_t index)>;
    worker_pair(worker_mode mode, const hook& on_start = {}, const hook& on_stop = {});
    ~worker_pair();
    worker_pair(const worker_pair&) = delete;
    worker_pair& operator=(const worker_pair&) = delete;
    worker_pair(worker_pair&&) = delete;
    worker_pair& operator=(worker_pair&&) = delete;

    static constexpr std::size_t count = 2;

    [[nodiscard]] worker_mode mode() const { return mode_; }
    [[nodiscard]] pid_t tid(std::size_t index) const { return workers_.at(index).tid; }
    [[nodiscard]] std::array<pid_t, 2> tids() const { return {tid(0), tid(1)}; }
    [[nodiscard]] pthread_t handle(std::size_t index) const { return workers_.at(index).handle; }

    // Spinning workers: neither takes a turn for `still`. Blocked ones never
    // do, so this says nothing about them.
    [[nodiscard]] bool stand_still(std::chrono::nanoseconds still) const;
    // Returns once the kernel says both sleep, blocked workers in a wait that
    // is not their own, or false after `patience`. A handler may acknowledge
    // the stop a moment before its thread goes to sleep.
    [[nodiscard]] bool await_parked(std::chrono::milliseconds patience) const;
    // Returns once both run again (spinning workers take turns, blocked ones
    // are back in their own wait), or false after `patience`.
    [[nodiscard]] bool await_running(std::chrono::milliseconds patience) const;

  private:
    // Each on a cache line of its own, so that counting is not slowed by the
    // other thread's counting.
    struct alignas(64) worker {
        std::atomic<std::uint64_t> turns{0};
        std::atomic<std::uint32_t> own_wait{0};  // blocked workers sleep on it
        pid_t tid = 0;
        pthread_t handle{};
    };

    [[nodiscard]] bool in_own_wait(std::size_t index) const;
    [[nodiscard]] bool waits_on_own_word(std::size_t index, const thread_state& state) const;
    [[nodiscard]] std::uint64_t turns(std::size_t index) const {
        return workers_.at(index).turns.load(std::memory_order_relaxed);
    }

    std::array<worker, count> workers_{};
    std::array<std::thread, count> threads_;
    std::atomic<std::size_t> started_{0};
    worker_mode mode_;
    std::atomic<bool> stop_{false};
};

}  // namespace velmar::bench

#endif  // VELMAR_BENCH_LINUX_WORKER_PAIR_H
