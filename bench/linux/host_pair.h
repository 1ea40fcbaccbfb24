// What a Linux host would write instead of calling libvelmar.so from several
// threads: the floor handshake (floor_handshake.h) behind its own state and
// its own lock, with the same refusal before the lock. Several callers at
// once on it show what the same locking and the least handshake cost, so
// that the library's figure can be read against it.
#ifndef VELMAR_BENCH_LINUX_HOST_PAIR_H
#define VELMAR_BENCH_LINUX_HOST_PAIR_H

#include <atomic>
#include <mutex>

#include "bench/linux/floor_handshake.h"

namespace velmar::bench {

class host_pair {
  public:
    explicit host_pair(std::array<pid_t, 2> threads) : floor_(threads) {}

    // 1.0 when carried out, 0.0 when the state refused it, as the library answers.
    double suspend() { return change(running, suspended) ? 1.0 : 0.0; }
    double resume() { return change(suspended, running) ? 1.0 : 0.0; }

  private:
    static constexpr int running = 0;
    static constexpr int suspended = 1;

    bool change(int from, int to);

    floor_handshake floor_;
    std::atomic<int> state_{running};
    std::mutex lock_;
};

}  // namespace velmar::bench

#endif  // VELMAR_BENCH_LINUX_HOST_PAIR_H
