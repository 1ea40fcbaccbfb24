#include "platform/linux/owned_lock.h"

#include <pthread.h>

#include <ctime>

#include "platform/linux/kernel_calls.h"

namespace velmar::platform::linux_thread {

namespace {

// glibc's pthread_self is the address of the thread's descriptor, a user-space
// address: its top bits, which the flags take, are always clear.
static_assert(sizeof(pthread_t) == sizeof(std::uint64_t));
constexpr std::uint64_t deferred_bit = std::uint64_t{1} << 61U;
constexpr std::uint64_t put_off_bit = std::uint64_t{1} << 62U;
constexpr std::uint64_t contended_bit = std::uint64_t{1} << 63U;
constexpr std::uint64_t holder_bits = deferred_bit - 1;

constexpr int longest_lock_wait_ms = 10;

std::uint64_t this_thread() {
    return static_cast<std::uint64_t>(pthread_self());
}

}  // namespace

constinit owned_lock pair_lock{};
constinit owned_lock table_lock{};

bool owned_lock::lock() {
    const std::uint64_t own = this_thread();
    // Once it has had to wait, a thread takes the lock marked contended, so
    // that its release wakes whoever else still waits.
    std::uint64_t taken = own;
    for (;;) {
        // Read before the word: a release after this changes it, so the wait
        // below cannot sleep through it.
        const std::uint32_t release_seen = releases_.load(std::memory_order_acquire);
        std::uint64_t seen = word_.load(std::memory_order_relaxed);
        if (seen == 0) {
            // Cleared before the lock is taken, so that this thread's own
            // handler never finds the identifier of an earlier holder there.
            holder_tid_.store(0, std::memory_order_relaxed);
            if (word_.compare_exchange_strong(seen, taken, std::memory_order_acquire)) {
                return true;
            }
        }
        // Only this thread ever writes its own value into the word, and it is
        // here, so the holder cannot change under this test: the thread was
        // interrupted inside its own call.
        if ((seen & holder_bits) == own) {
            return false;
        }
        if ((seen & contended_bit) != 0 ||
            word_.compare_exchange_strong(seen, seen | contended_bit, std::memory_order_relaxed)) {
            // A release wakes one waiter, which takes the lock and wakes the
            // next when it lets go. But a park may reach the woken thread
            // before it takes the lock (asked by a caller that took the lock
            // first): it holds nothing then, yet the others would sleep on
            // until it is resumed, perhaps by one of them. So no wait is
            // without end: a waiter looks again now and then.
            const timespec look = linux_kernel::monotonic_after(longest_lock_wait_ms);
            linux_kernel::futex_wait(releases_, release_seen, &look);
        }
        taken = own | contended_bit;
    }
}

void owned_lock::defer_to_holder() {
    word_.fetch_or(deferred_bit, std::memory_order_relaxed);
}

owned_lock::unlocked owned_lock::unlock() {
    std::uint64_t seen = word_.load(std::memory_order_relaxed);
    for (;;) {
        if ((seen & deferred_bit) != 0) {
            word_.fetch_and(~deferred_bit, std::memory_order_relaxed);
            return unlocked::kept_for_deferred_work;
        }
        if (word_.compare_exchange_weak(seen, 0, std::memory_order_release,
                                        std::memory_order_relaxed)) {
            break;
        }
    }
    if ((seen & contended_bit) != 0) {
        releases_.fetch_add(1, std::memory_order_release);
        linux_kernel::futex_wake_one(releases_);
    }
    return (seen & put_off_bit) != 0 ? unlocked::released_park_put_off : unlocked::released;
}

bool owned_lock::put_off_park_if_held() {
    const std::uint64_t own = this_thread();
    std::uint64_t seen = word_.load();
    if ((seen & holder_bits) != own) {
        return false;
    }
    // A thread made by a raw clone without a thread pointer of its own has
    // its creator's pthread_self: where the holder has asked for its kernel
    // identifier, that tells the two apart. Where it has not, the park is
    // put off, as it must be for the holder. Only the pair lock's holder asks;
    // the table lock is taken inside it.
    const owned_lock& asked = (pair_lock.word_.load() & holder_bits) == own ? pair_lock : *this;
    const int holder = asked.holder_tid_.load(std::memory_order_relaxed);
    if (holder != 0 && holder != linux_kernel::current_thread_id()) {
        return false;
    }
    while ((seen & holder_bits) == own) {
        if (word_.compare_exchange_weak(seen, seen | put_off_bit)) {
            return true;
        }
    }
    return false;
}

bool owned_lock::held_by_caller() const {
    return (word_.load(std::memory_order_relaxed) & holder_bits) == this_thread();
}

int owned_lock::holder_thread_id() {
    int tid = holder_tid_.load(std::memory_order_relaxed);
    if (tid == 0) {
        tid = linux_kernel::current_thread_id();
        holder_tid_.store(tid, std::memory_order_relaxed);
    }
    return tid;
}

void owned_lock::reset_in_child() {
    word_.store(0);
    holder_tid_.store(0);
}

int calling_thread_id() {
    return pair_lock.held_by_caller() ? pair_lock.holder_thread_id()
                                      : linux_kernel::current_thread_id();
}

}  // namespace velmar::platform::linux_thread
