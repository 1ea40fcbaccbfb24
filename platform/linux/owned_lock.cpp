#include "platform/linux/owned_lock.h"

#include "platform/linux/kernel_calls.h"

namespace velmar::platform::linux_thread {

namespace {

// Thread identifiers fit in the low 30 bits (the kernel's FUTEX_TID_MASK).
constexpr std::uint32_t holder_bits = 0x3FFFFFFFU;
constexpr std::uint32_t put_off_bit = 0x40000000U;
constexpr std::uint32_t contended_bit = 0x80000000U;

sigset_t every_signal() {
    sigset_t all{};
    sigfillset(&all);
    return all;
}

}  // namespace

constinit owned_lock pair_lock{owned_lock::signals::held_off_inside};
constinit owned_lock table_lock{owned_lock::signals::run_inside};

void owned_lock::lock(int self) {
    // Once it has had to wait, a thread takes the lock marked contended, so
    // that its release wakes whoever else still waits.
    auto taken = static_cast<std::uint32_t>(self);
    for (;;) {
        // Signals are held off before the lock is taken, never after, so that
        // no signal finds the thread holding the lock; and they are let in
        // again while the thread waits, when it holds nothing.
        sigset_t before{};
        if (holds_signals_off_) {
            const sigset_t all = every_signal();
            sigprocmask(SIG_BLOCK, &all, &before);
        }
        std::uint32_t seen = 0;
        if (word_.compare_exchange_strong(seen, taken, std::memory_order_acquire)) {
            open_before_ = before;
            holder_thread_.store(pthread_self(), std::memory_order_relaxed);
            return;
        }
        if (holds_signals_off_) {
            sigprocmask(SIG_SETMASK, &before, nullptr);
        }
        if ((seen & contended_bit) != 0 ||
            word_.compare_exchange_strong(seen, seen | contended_bit, std::memory_order_relaxed)) {
            linux_kernel::futex_wait(word_, seen | contended_bit, nullptr);
        }
        taken = static_cast<std::uint32_t>(self) | contended_bit;
    }
}

bool owned_lock::unlock() {
    // The mask is the holder's until the word is released.
    const sigset_t before = open_before_;
    holder_thread_.store(pthread_t{}, std::memory_order_relaxed);
    const std::uint32_t last = word_.exchange(0, std::memory_order_release);
    if ((last & contended_bit) != 0) {
        linux_kernel::futex_wake_one(word_);
    }
    if (holds_signals_off_) {
        let_signals_in(before);
    }
    return (last & put_off_bit) != 0;
}

// Unblocks only what was open when the lock was taken, leaving what the
// holder blocked or unblocked inside as it left it.
void owned_lock::let_signals_in(const sigset_t& open_before) {
    sigset_t reopen = every_signal();
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&open_before, signal) == 1) {
            sigdelset(&reopen, signal);
        }
    }
    sigprocmask(SIG_UNBLOCK, &reopen, nullptr);
}

bool owned_lock::put_off_park_if_held(int tid) {
    std::uint32_t seen = word_.load();
    while ((seen & holder_bits) == static_cast<std::uint32_t>(tid)) {
        if (word_.compare_exchange_weak(seen, seen | put_off_bit)) {
            return true;
        }
    }
    return false;
}

bool owned_lock::held_by(int tid) const {
    return (word_.load() & holder_bits) == static_cast<std::uint32_t>(tid);
}

int owned_lock::holder_if_caller() const {
    // Two living threads never share a pthread_self, and the holder lives.
    if (pthread_equal(holder_thread_.load(std::memory_order_relaxed), pthread_self()) == 0) {
        return 0;
    }
    return static_cast<int>(word_.load(std::memory_order_relaxed) & holder_bits);
}

void owned_lock::reset_in_child() {
    holder_thread_.store(pthread_t{}, std::memory_order_relaxed);
    word_.store(0);
    if (holds_signals_off_) {
        let_signals_in(open_before_);
    }
}

int calling_thread_id() {
    const int holder = pair_lock.holder_if_caller();
    return holder != 0 ? holder : linux_kernel::current_thread_id();
}

}  // namespace velmar::platform::linux_thread
