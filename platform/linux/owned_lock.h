// The library's locks, each a futex word that holds the identifier of the
// thread holding it.
//
// A thread must never park while it holds one of them, or the resume that
// would free it could not get the lock. Parks are asked only by the holder of
// both locks, of other threads; but a park asked earlier, which a thread could
// not take then (it blocked the signal, or was not running), may arrive at any
// instruction. Because the lock word names its holder, the handler can tell
// that its thread holds a lock at that very instruction, and the park is put
// off until the thread lets go of the lock. A thread waiting for a lock holds
// nothing and parks at once.
#ifndef VELMAR_PLATFORM_LINUX_OWNED_LOCK_H
#define VELMAR_PLATFORM_LINUX_OWNED_LOCK_H

#include <atomic>
#include <cstdint>

namespace velmar::platform::linux_thread {

class owned_lock {
  public:
    constexpr owned_lock() = default;

    void lock();
    void unlock();

    // From the park handler of thread `tid`: true, and the park with `token`
    // remembered until unlock, when that thread holds the lock.
    bool put_off_park_if_held(int tid, int token);

  private:
    std::atomic<std::uint32_t> word_{0};  // the holder's identifier, and contended_bit
    std::atomic<int> put_off_token_{-1};
};

// Serialises the pair operations (see platform/thread_api.h).
extern owned_lock pair_lock;
// Serialises the thread table; taken inside the pair lock.
extern owned_lock table_lock;

// From the park handler: whether its thread holds one of the locks, and the
// park is put off until it lets go.
bool put_off_park_while_locked(int tid, int token);

}  // namespace velmar::platform::linux_thread

#endif  // VELMAR_PLATFORM_LINUX_OWNED_LOCK_H
