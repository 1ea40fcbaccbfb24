#include "platform/linux/owned_lock.h"

#include "platform/linux/kernel_calls.h"
#include "platform/linux/park_signal.h"

namespace velmar::platform::linux_thread {

namespace {

// Thread identifiers fit in the low 30 bits (the kernel's FUTEX_TID_MASK).
constexpr std::uint32_t contended_bit = 0x80000000U;

}  // namespace

constinit owned_lock pair_lock;
constinit owned_lock table_lock;

void owned_lock::lock() {
    const auto self = static_cast<std::uint32_t>(linux_kernel::current_thread_id());
    std::uint32_t seen = 0;
    if (word_.compare_exchange_strong(seen, self, std::memory_order_acquire)) {
        return;
    }
    // Contended: take the lock marked contended, so that its release wakes
    // whoever else still waits.
    for (;;) {
        if (seen == 0) {
            if (word_.compare_exchange_strong(seen, self | contended_bit,
                                              std::memory_order_acquire)) {
                return;
            }
            continue;
        }
        if ((seen & contended_bit) == 0 &&
            !word_.compare_exchange_strong(seen, seen | contended_bit, std::memory_order_relaxed)) {
            continue;
        }
        linux_kernel::futex_wait(word_, seen | contended_bit, nullptr);
        seen = word_.load(std::memory_order_relaxed);
    }
}

void owned_lock::unlock() {
    if ((word_.exchange(0, std::memory_order_release) & contended_bit) != 0) {
        linux_kernel::futex_wake_one(word_);
    }
    // A park that the handler put off while this thread held the lock: the
    // signal comes again, and the handler looks afresh whether it still
    // stands.
    const int token = put_off_token_.exchange(-1);
    if (token >= 0) {
        repost_park_signal(token);
    }
}

bool owned_lock::put_off_park_if_held(int tid, int token) {
    if ((word_.load() & ~contended_bit) != static_cast<std::uint32_t>(tid)) {
        return false;
    }
    put_off_token_.store(token);
    return true;
}

bool put_off_park_while_locked(int tid, int token) {
    // Inner lock first: its release comes first, and reposts to the outer.
    return table_lock.put_off_park_if_held(tid, token) ||
           pair_lock.put_off_park_if_held(tid, token);
}

}  // namespace velmar::platform::linux_thread
