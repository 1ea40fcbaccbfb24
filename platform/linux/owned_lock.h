// The library's locks, each a futex word that holds the identifier of the
// thread holding it.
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
// The holder of the pair's lock asked the kernel for its identifier to take
// it; everything it does inside learns the identifier from the lock instead
// of asking again (calling_thread_id).
#ifndef VELMAR_PLATFORM_LINUX_OWNED_LOCK_H
#define VELMAR_PLATFORM_LINUX_OWNED_LOCK_H

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace velmar::platform::linux_thread {

class owned_lock {
  public:
    enum class unlocked { released, released_park_put_off, kept_for_deferred_work };

    // `self`: the calling thread's identifier. False, with nothing taken, when
    // the calling thread holds the lock already.
    [[nodiscard]] bool lock(int self);
    // From a call of the holder's own thread that found the lock held by it.
    void defer_to_holder();
    // Lets go, unless a call made inside the hold deferred work to the holder:
    // then the lock is kept, and unlock answers so once for each time work
    // was deferred. A park put off while the lock was held is the caller's to
    // take once it has let go (see release in park.h).
    [[nodiscard]] unlocked unlock();

    // From the park handler of thread `tid`: true, and the park marked put
    // off, when that thread holds the lock.
    bool put_off_park_if_held(int tid);
    [[nodiscard]] bool held_by(int tid) const;
    // The holder's identifier when the calling thread holds the lock, else 0.
    [[nodiscard]] int holder_if_caller() const;

    // In a forked child: whoever held the lock in the parent does not exist
    // here. Only the thread that forked runs, and it holds nothing.
    void reset_in_child();

  private:
    // the holder, deferred_bit, put_off_bit, contended_bit
    std::atomic<std::uint32_t> word_{0};
    // The holder's pthread_self, set once the lock is taken and cleared before
    // it is let go: only the holder ever finds its own value here.
    std::atomic<pthread_t> holder_thread_{};
};

// Serialises the pair operations (see platform/thread_api.h).
extern owned_lock pair_lock;
// Serialises the thread table; taken inside the pair lock.
extern owned_lock table_lock;

// The calling thread's identifier: the one it took the pair lock with when it
// holds that lock, so that a pair operation asks the kernel once; otherwise
// the kernel's answer.
int calling_thread_id();

}  // namespace velmar::platform::linux_thread

#endif  // VELMAR_PLATFORM_LINUX_OWNED_LOCK_H
