// What a host would write instead of calling Velmar.dll from several threads:
// its own handles to the two threads, its own state and the platform's usual
// lock (a slim reader/writer lock), with the same refusal before the lock and
// the same wait for both threads to stop. Its callers are never threads of
// the pair, so that lock is safe here; Velmar's own lock is one its waiters
// hold nothing in, since the pair's threads may call it. Under several
// callers at once it shows what the platform makes of the same thread calls,
// so that Velmar's figure can be read against it.
#ifndef VELMAR_BENCH_WIN_HOST_PAIR_H
#define VELMAR_BENCH_WIN_HOST_PAIR_H

#include <windows.h>

#include <array>
#include <atomic>

namespace velmar::bench {

class host_pair {
  public:
    host_pair(DWORD first_id, DWORD second_id);
    ~host_pair();
    host_pair(const host_pair&) = delete;
    host_pair& operator=(const host_pair&) = delete;
    host_pair(host_pair&&) = delete;
    host_pair& operator=(host_pair&&) = delete;

    [[nodiscard]] bool opened() const;

    // 1.0 when carried out, 0.0 when the state refused it, as Velmar answers.
    double suspend();
    double resume();

  private:
    bool change(int from, int to, DWORD(WINAPI* call)(HANDLE));

    std::array<HANDLE, 2> threads_{};
    std::atomic<int> state_{0};  // 0 running, 1 suspended
    SRWLOCK lock_ = SRWLOCK_INIT;
};

}  // namespace velmar::bench

#endif  // VELMAR_BENCH_WIN_HOST_PAIR_H
