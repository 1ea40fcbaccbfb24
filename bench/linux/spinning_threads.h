// Two threads that stay busy until told to stop, to be paused and continued
// by the benchmarks. They spin rather than wait, so every suspend lands on a
// thread that is really running, as a host's worker threads would be, and
// each counts its turns, so that a benchmark can see it stand still.
#ifndef VELMAR_BENCH_LINUX_SPINNING_THREADS_H
#define VELMAR_BENCH_LINUX_SPINNING_THREADS_H

#include <pthread.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace velmar::bench {

class spinning_threads {
  public:
    // `on_start` and `on_stop` run on each thread, given its index, before it
    // spins and after, e.g. to register it with a collector.
    using hook = std::function<void(std::size_t index)>;
    explicit spinning_threads(const hook& on_start = {}, const hook& on_stop = {});
    ~spinning_threads();
    spinning_threads(const spinning_threads&) = delete;
    spinning_threads& operator=(const spinning_threads&) = delete;
    spinning_threads(spinning_threads&&) = delete;
    spinning_threads& operator=(spinning_threads&&) = delete;

    static constexpr std::size_t count = 2;

    [[nodiscard]] pid_t tid(std::size_t index) const { return workers_.at(index).tid; }
    [[nodiscard]] pthread_t handle(std::size_t index) const { return workers_.at(index).handle; }
    [[nodiscard]] std::uint64_t turns(std::size_t index) const {
        return workers_.at(index).turns.load(std::memory_order_relaxed);
    }

    // Whether neither thread takes a turn for a while, as when both are stopped.
    [[nodiscard]] bool both_stand_still() const;

  private:
    // Each on a cache line of its own, so that counting is not slowed by the
    // other thread's counting.
    struct alignas(64) worker {
        std::atomic<std::uint64_t> turns{0};
        pid_t tid = 0;
        pthread_t handle{};
    };

    std::array<worker, count> workers_{};
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> started_{0};
    std::array<std::thread, count> threads_;
};

}  // namespace velmar::bench

#endif  // VELMAR_BENCH_LINUX_SPINNING_THREADS_H
