// Two threads that stay busy until told to stop, to be paused and continued
// by the benchmarks. They spin rather than wait, so every suspend lands on a
// thread that is really running, as a host's worker threads would be.
#ifndef VELMAR_BENCH_WIN_SPINNING_WORKERS_H
#define VELMAR_BENCH_WIN_SPINNING_WORKERS_H

#include <windows.h>

#include <array>
#include <atomic>

namespace velmar::bench {

class spinning_workers {
  public:
    spinning_workers();
    ~spinning_workers();
    spinning_workers(const spinning_workers&) = delete;
    spinning_workers& operator=(const spinning_workers&) = delete;
    spinning_workers(spinning_workers&&) = delete;
    spinning_workers& operator=(spinning_workers&&) = delete;

    // False when a thread could not be created; the ids are then unusable.
    [[nodiscard]] bool started() const;
    [[nodiscard]] DWORD first_id() const { return ids_[0]; }
    [[nodiscard]] DWORD second_id() const { return ids_[1]; }

  private:
    std::atomic<bool> stop_{false};
    std::array<HANDLE, 2> threads_{};
    std::array<DWORD, 2> ids_{};
};

}  // namespace velmar::bench

#endif  // VELMAR_BENCH_WIN_SPINNING_WORKERS_H
