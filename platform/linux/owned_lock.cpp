#include "platform/linux/owned_lock.h"

#include "platform/linux/kernel_calls.h"

namespace velmar::platform::linux_thread {

namespace {

// Thread identifiers stay below 2^22 (the kernel's PID_MAX_LIMIT), well inside
// the low 29 bits.
constexpr std::uint32_t holder_bits = 0x1FFFFFFFU;
constexpr std::uint32_t deferred_bit = 0x20000000U;
constexpr std::uint32_t put_off_bit = 0x40000000U;
constexpr std::uint32_t contended_bit = 0x80000000U;

}  // namespace

constinit owned_lock pair_lock{};
constinit owned_lock table_lock{};

bool owned_lock::lock(int self) {
    const auto own = static_cast<std::uint32_t>(self);
    // Once it has had to wait, a thread takes the lock marked contended, so
    // that its release wakes whoever else still waits.
    std::uint32_t taken = own;
    for (;;) {
        std::uint32_t seen = 0;
        if (word_.compare_exchange_strong(seen, taken, std::memory_order_acquire)) {
            holder_thread_.store(pthread_self(), std::memory_order_relaxed);
            return true;
        }
        // Only this thread ever writes its own identifier into the word, and it
        // is here, so the holder cannot change under this test: the thread was
        // interrupted inside its own call.
        if ((seen & holder_bits) == own) {
            return false;
        }
        if ((seen & contended_bit) != 0 ||
            word_.compare_exchange_strong(seen, seen | contended_bit, std::memory_order_relaxed)) {
            linux_kernel::futex_wait(word_, seen | contended_bit, nullptr);
        }
        taken = own | contended_bit;
    }
}

void owned_lock::defer_to_holder() {
    word_.fetch_or(deferred_bit, std::memory_order_relaxed);
}

owned_lock::unlocked owned_lock::unlock() {
    std::uint32_t seen = word_.load(std::memory_order_relaxed);
    for (;;) {
        if ((seen & deferred_bit) != 0) {
            word_.fetch_and(~deferred_bit, std::memory_order_relaxed);
            return unlocked::kept_for_deferred_work;
        }
        // Cleared while the word still names this thread, so that a new
        // holder's value is never overwritten; put back if the word turns out
        // to be kept after all.
        holder_thread_.store(pthread_t{}, std::memory_order_relaxed);
        if (word_.compare_exchange_weak(seen, 0, std::memory_order_release,
                                        std::memory_order_relaxed)) {
            break;
        }
        holder_thread_.store(pthread_self(), std::memory_order_relaxed);
    }
    if ((seen & contended_bit) != 0) {
        linux_kernel::futex_wake_one(word_);
    }
    return (seen & put_off_bit) != 0 ? unlocked::released_park_put_off : unlocked::released;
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
}

int calling_thread_id() {
    const int holder = pair_lock.holder_if_caller();
    return holder != 0 ? holder : linux_kernel::current_thread_id();
}

}  // namespace velmar::platform::linux_thread
