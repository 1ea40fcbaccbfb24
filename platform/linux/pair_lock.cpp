#include "platform/linux/pair_lock.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <ctime>

#include "platform/linux/kernel_calls.h"

namespace velmar::platform::linux_thread::pair_lock {

namespace {

// glibc's pthread_self is the address of the thread's descriptor, a user-space
// address: its top bits, which the flags take, are always clear.
static_assert(sizeof(pthread_t) == sizeof(std::uint64_t));
constexpr std::uint64_t put_off_bit = std::uint64_t{1} << 62U;
constexpr std::uint64_t contended_bit = std::uint64_t{1} << 63U;
constexpr std::uint64_t holder_bits = put_off_bit - 1;

constexpr int longest_wait_ms = 10;

// The holder's pthread_self, put_off_bit, contended_bit.
constinit std::atomic<std::uint64_t> word{0};
// Moved on by every release that finds waiters, which sleep on it.
constinit std::atomic<std::uint32_t> releases{0};
// The holder's kernel identifier; 0 until the holder asks.
constinit std::atomic<int> holder_tid{0};

std::uint64_t this_thread() {
    return static_cast<std::uint64_t>(pthread_self());
}

}  // namespace

bool take() {
    const std::uint64_t own = this_thread();
    // Once it has had to wait, a thread takes the lock marked contended, so
    // that its release wakes whoever else still waits.
    std::uint64_t taken = own;
    for (;;) {
        // Read before the word: a release after this changes it, so the wait
        // below cannot sleep through it.
        const std::uint32_t release_seen = releases.load(std::memory_order_acquire);
        std::uint64_t seen = word.load(std::memory_order_relaxed);
        if (seen == 0) {
            // Cleared before the lock is taken, so that this thread's own
            // handler never finds the identifier of an earlier holder there.
            holder_tid.store(0, std::memory_order_relaxed);
            if (word.compare_exchange_strong(seen, taken, std::memory_order_acquire)) {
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
            word.compare_exchange_strong(seen, seen | contended_bit, std::memory_order_relaxed)) {
            // A release wakes one waiter, which takes the lock and wakes the
            // next when it lets go. But a park may reach the woken thread
            // before it takes the lock (asked by a caller that took the lock
            // first): it holds nothing then, yet the others would sleep on
            // until it is resumed, perhaps by one of them. So no wait is
            // without end: a waiter looks again now and then.
            const timespec look = linux_kernel::monotonic_after(longest_wait_ms);
            linux_kernel::futex_wait(releases, release_seen, &look);
        }
        taken = own | contended_bit;
    }
}

bool release() {
    const std::uint64_t seen = word.exchange(0, std::memory_order_release);
    if ((seen & contended_bit) != 0) {
        releases.fetch_add(1, std::memory_order_release);
        linux_kernel::futex_wake_one(releases);
    }
    return (seen & put_off_bit) != 0;
}

bool put_off_park_if_held() {
    const std::uint64_t own = this_thread();
    std::uint64_t seen = word.load();
    if ((seen & holder_bits) != own) {
        return false;
    }
    // A thread made by a raw clone without a thread pointer of its own has
    // its creator's pthread_self: where the holder has asked for its kernel
    // identifier, that tells the two apart. Where it has not, the park is
    // put off, as it must be for the holder. A suspend asks before it asks
    // any thread to park.
    const int holder = holder_tid.load(std::memory_order_relaxed);
    if (holder != 0 && holder != linux_kernel::current_thread_id()) {
        return false;
    }
    while ((seen & holder_bits) == own) {
        if (word.compare_exchange_weak(seen, seen | put_off_bit)) {
            return true;
        }
    }
    return false;
}

bool held_by_caller() {
    return (word.load(std::memory_order_relaxed) & holder_bits) == this_thread();
}

int holder_thread_id() {
    int tid = holder_tid.load(std::memory_order_relaxed);
    if (tid == 0) {
        tid = linux_kernel::current_thread_id();
        holder_tid.store(tid, std::memory_order_relaxed);
    }
    return tid;
}

void reset_in_child() {
    word.store(0);
    holder_tid.store(0);
}

}  // namespace velmar::platform::linux_thread::pair_lock
