// The library's locks, each a futex word that holds the identifier of the
// thread holding it.
//
// A thread must never park while it holds one of them, or the resume that
// would free it could not get the lock. Parks are asked only by the holder of
// the locks, of other threads; but a park asked earlier, which a thread could
// not take then (it blocked the signal, or was not running), may arrive later.
// Two things keep it out of a held lock. The pair's lock blocks the thread's
// signals for as long as it is held (they are taken when it is let go), so
// that neither a park nor a host's handler runs inside it; a handler that
// calls the library cannot find the lock held by its own thread. And because
// the word names its holder, the park handler can still tell that its thread
// holds a lock at that very instruction, should the signal get through: it
// marks the park put off in the word itself, and the release, which takes the
// word's last value in one exchange, hands the park back (see park.h).
//
// The holder of the pair's lock asked the kernel for its identifier to take
// it; everything it does inside learns the identifier from the lock instead
// of asking again (calling_thread_id).
#ifndef VELMAR_PLATFORM_LINUX_OWNED_LOCK_H
#define VELMAR_PLATFORM_LINUX_OWNED_LOCK_H

#include <pthread.h>
#include <csignal>

#include <atomic>
#include <cstdint>

namespace velmar::platform::linux_thread {

class owned_lock {
  public:
    enum class signals { run_inside, held_off_inside };

    constexpr explicit owned_lock(signals while_held)
        : holds_signals_off_(while_held == signals::held_off_inside) {}

    // `self`: the calling thread's identifier.
    void lock(int self);
    // True when a park reached the thread while it held the lock and was put
    // off: the caller parks it now (see release in park.h).
    [[nodiscard]] bool unlock();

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
    static void let_signals_in(const sigset_t& open_before);

    std::atomic<std::uint32_t> word_{0};  // the holder, contended_bit, put_off_bit
    // The holder's pthread_self, set once the lock is taken and cleared before
    // it is let go: only the holder ever finds its own value here.
    std::atomic<pthread_t> holder_thread_{};
    sigset_t open_before_{};  // the holder's mask before it took the lock
    bool holds_signals_off_;
};

// Serialises the pair operations (see platform/thread_api.h). Held with the
// holder's signals blocked.
extern owned_lock pair_lock;
// Serialises the thread table; taken inside the pair lock.
extern owned_lock table_lock;

// The calling thread's identifier: the one it took the pair lock with when it
// holds that lock, so that a pair operation asks the kernel once; otherwise
// the kernel's answer.
int calling_thread_id();

}  // namespace velmar::platform::linux_thread

#endif  // VELMAR_PLATFORM_LINUX_OWNED_LOCK_H
