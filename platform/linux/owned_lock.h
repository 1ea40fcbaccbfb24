// The library's locks, each an atomic word that names the thread holding it
// by its pthread_self, beside a futex word that its waiters sleep on.
//
// A thread must never park while it holds one of them, or the resume that
// would free it could not get the lock. Parks are asked only by the holder of
// the locks, of other threads; but a park asked earlier, which a thread could
// not take then (it blocked the signal, or was not running), may arrive later,
// also while the thread holds a lock. Because the word names its holder, the
// park handler tells that its thread holds a lock at that very instruction:
// it marks the park put off in the word itself, and the release, which takes
// the word's last value in one atomic step, hands the park back (see park.h).
//
// The holder's signals stay open, so a host's handler may run inside a call
// and call the library. Its call finds the pair's lock held by its own thread:
// it takes nothing (lock answers false) and may leave work for the holder,
// marked in the word as well (defer_to_holder), which the holder's unlock
// answers with instead of letting go.
//
// Taking a lock asks the kernel nothing. The holder of the pair's lock asks
// for its kernel identifier once, when a call first needs it, and keeps it
// for the rest of the call (calling_thread_id).
#ifndef VELMAR_PLATFORM_LINUX_OWNED_LOCK_H
#define VELMAR_PLATFORM_LINUX_OWNED_LOCK_H

#include <atomic>
#include <cstdint>

namespace velmar::platform::linux_thread {

class owned_lock {
  public:
    enum class unlocked { released, released_park_put_off, kept_for_deferred_work };

    // False, with nothing taken, when the calling thread holds the lock
    // already.
    [[nodiscard]] bool lock();
    // From a call of the holder's own thread that found the lock held by it.
    void defer_to_holder();
    // Lets go, unless a call made inside the hold deferred work to the holder:
    // then the lock is kept, and unlock answers so once for each time work
    // was deferred. A park put off while the lock was held is the caller's to
    // take once it has let go (see release in park.h).
    [[nodiscard]] unlocked unlock();

    // From the park handler: true, and the park marked put off, when the
    // handler's thread holds the lock.
    bool put_off_park_if_held();
    [[nodiscard]] bool held_by_caller() const;
    // The holder's kernel identifier, asked of the kernel at most once per
    // hold; only the holder calls it.
    [[nodiscard]] int holder_thread_id();

    // In a forked child: whoever held the lock in the parent does not exist
    // here. Only the thread that forked runs, and it holds nothing.
    void reset_in_child();

  private:
    // the holder's pthread_self, deferred_bit, put_off_bit, contended_bit
    std::atomic<std::uint64_t> word_{0};
    // Moved on by every release that finds waiters, which sleep on it.
    std::atomic<std::uint32_t> releases_{0};
    std::atomic<int> holder_tid_{0};  // 0 until the holder asks
};

// Serialises the pair operations (see platform/thread_api.h).
extern owned_lock pair_lock;
// Serialises the thread table; taken inside the pair lock.
extern owned_lock table_lock;

// The calling thread's kernel identifier: the pair lock's record of it when
// the caller holds that lock, so that a pair operation asks the kernel once at
// most; otherwise the kernel's answer.
int calling_thread_id();

}  // namespace velmar::platform::linux_thread

#endif  // VELMAR_PLATFORM_LINUX_OWNED_LOCK_H
