#include "platform/linux/thread_table.h"

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/linux/kernel_calls.h"
#include "platform/linux/owned_lock.h"
#include "platform/linux/park_signal.h"
#include "platform/linux/thread_anchor.h"

namespace velmar::platform::linux_thread {

namespace {

// The park word: its state in the low two bits, and above them the number of
// the request, so that a parked thread tells its own park from any later one
// made in the same slot, and never waits on a park meant for another thread.
constexpr std::uint32_t park_idle = 0;
constexpr std::uint32_t park_requested = 1;
constexpr std::uint32_t park_parked = 2;
constexpr std::uint32_t park_state_bits = 3;
constexpr std::uint32_t park_next_request = 4;

// How long a suspend watches for the park before it sleeps until woken.
constexpr int park_spin_us = 50;

constexpr std::uint32_t park_state(std::uint32_t word) {
    return word & park_state_bits;
}
constexpr std::uint32_t park_word(std::uint32_t request, std::uint32_t state) {
    return (request & ~park_state_bits) | state;
}

}  // namespace

// The handler reads only the atomic members; the others belong to whoever
// holds the table lock.
struct thread_record {
    std::atomic<int> tid{0};  // 0: the slot is free
    std::atomic<std::uint32_t> park{park_idle};
    // Set while a park signal sent for this record may still be queued, so
    // that a thread which blocks the signal does not collect one per suspend.
    std::atomic<bool> signal_queued{false};
    thread_anchor anchor;
    int owner = 0;  // the process that opened it: a forked child leaves it alone
    int handles = 0;
    int suspend_count = 0;
};

namespace {

constinit std::array<thread_record, thread_table_capacity> records{};

class table_guard {
  public:
    table_guard() { table_lock.lock(); }
    ~table_guard() { table_lock.unlock(); }
    table_guard(const table_guard&) = delete;
    table_guard& operator=(const table_guard&) = delete;
    table_guard(table_guard&&) = delete;
    table_guard& operator=(table_guard&&) = delete;
};

int index_of(const thread_record& record) {
    return static_cast<int>(&record - records.data());
}

bool owned_here(const thread_record& record) {
    return record.owner == linux_kernel::current_process_id();
}

// A free slot, or one whose thread has ended (or belongs to the process this
// one was forked from) and that no handle names any more.
thread_record* free_slot() {
    for (thread_record& record : records) {
        if (record.tid.load() == 0) {
            return &record;
        }
    }
    for (thread_record& record : records) {
        if (record.handles == 0 && (!owned_here(record) || !anchor_alive(record.anchor))) {
            return &record;
        }
    }
    return nullptr;
}

void clear(thread_record& record) {
    record.tid.store(0);
    release_anchor(record.anchor);
    record.owner = 0;
    record.handles = 0;
    record.suspend_count = 0;
    record.signal_queued.store(false);
    record.park.store(park_word(record.park.load(), park_idle));
}

// Lets a parked thread go, or cancels a park it has not taken yet.
void unpark(thread_record& record, std::uint32_t request) {
    const std::uint32_t before = record.park.exchange(park_word(request, park_idle));
    if (park_state(before) == park_parked) {
        linux_kernel::futex_wake_all(record.park);
    }
}

// Asks the thread to park and waits, for a bounded time, until it has.
void park(thread_record& record) {
    const int signal = park_signal();
    if (signal == 0) {
        return;
    }
    const std::uint32_t request = record.park.load() + park_next_request;
    const std::uint32_t requested = park_word(request, park_requested);
    record.park.store(requested);

    // The handler clears signal_queued before it looks at the park word, and
    // this side reads it after writing the word: either the handler sees the
    // request, or a new signal goes out.
    if (!record.signal_queued.load()) {
        record.signal_queued.store(true);
        const send_result sent =
            send_to_anchor(record.anchor, record.tid.load(), signal, index_of(record));
        if (sent != send_result::sent) {
            record.signal_queued.store(false);
        }
        if (sent == send_result::thread_ended) {
            record.park.store(park_word(request, park_idle));
            return;
        }
    } else if (!anchor_alive(record.anchor)) {
        record.park.store(park_word(request, park_idle));
        return;
    }

    // A running thread parks within microseconds: watching for that a little
    // while costs less than being woken (with another round through the
    // scheduler) once it has.
    const timespec spin_deadline = linux_kernel::monotonic_after_microseconds(park_spin_us);
    while (record.park.load() == requested && !linux_kernel::reached(spin_deadline)) {
        for (int i = 0; i < 32; ++i) {
            linux_kernel::spin_pause();
        }
    }
    const timespec deadline = linux_kernel::monotonic_after(park_wait_limit_ms);
    while (record.park.load() == requested && !linux_kernel::reached(deadline)) {
        linux_kernel::futex_wait(record.park, requested, &deadline);
    }

    // A procfs anchor was checked just before the signal went out. Had its
    // thread ended in between and a new thread of this process been given its
    // identifier, the new thread would be the one parked (or about to be):
    // it goes free at once.
    if (!anchor_signals_exactly(record.anchor) && !anchor_alive(record.anchor)) {
        unpark(record, request);
    }
}

}  // namespace

thread_record* open_record(int tid) {
    thread_anchor fresh;
    if (!bind_anchor(tid, fresh)) {
        return nullptr;
    }
    const table_guard guard;
    const int self = linux_kernel::current_process_id();
    for (thread_record& record : records) {
        if (record.tid.load() != tid || record.owner != self || !anchor_alive(record.anchor)) {
            continue;
        }
        // The record's thread lived after the fresh anchor was bound, and the
        // fresh anchor's thread still lives: they are one thread, which held
        // the identifier all along.
        const bool same_thread = anchor_alive(fresh);
        release_anchor(fresh);
        if (!same_thread) {
            return nullptr;  // it has just ended
        }
        ++record.handles;
        return &record;
    }
    thread_record* const slot = free_slot();
    if (slot == nullptr) {
        release_anchor(fresh);
        return nullptr;
    }
    if (slot->tid.load() != 0) {
        clear(*slot);
    }
    slot->anchor = fresh;
    slot->owner = self;
    slot->handles = 1;
    slot->suspend_count = 0;
    slot->signal_queued.store(false);
    slot->tid.store(tid);
    return slot;
}

void close_record(thread_record* record) {
    const table_guard guard;
    if (--record->handles == 0 && record->suspend_count == 0) {
        clear(*record);
    }
}

void raise_suspend_count(thread_record* record) {
    const table_guard guard;
    if (!owned_here(*record) || record->suspend_count++ > 0) {
        return;
    }
    // A thread parked by its own call would never return to resume itself.
    if (record->tid.load() != linux_kernel::current_thread_id()) {
        park(*record);
    }
}

void lower_suspend_count(thread_record* record) {
    const table_guard guard;
    if (!owned_here(*record) || record->suspend_count == 0 || --record->suspend_count > 0) {
        return;
    }
    unpark(*record, record->park.load());
}

void park_if_requested(int token) {
    if (token < 0 || token >= static_cast<int>(records.size())) {
        return;
    }
    thread_record& record = records[static_cast<std::size_t>(token)];
    record.signal_queued.store(false);
    if (record.tid.load() != linux_kernel::current_thread_id()) {
        return;
    }
    std::uint32_t requested = record.park.load();
    if (park_state(requested) != park_requested) {
        return;  // resumed before it could park, or a signal left from earlier
    }
    if (put_off_park_while_locked(record.tid.load(), token)) {
        return;
    }
    const std::uint32_t parked = park_word(requested, park_parked);
    if (!record.park.compare_exchange_strong(requested, parked)) {
        return;
    }
    linux_kernel::futex_wake_all(record.park);
    while (record.park.load() == parked) {
        linux_kernel::futex_wait(record.park, parked, nullptr);
    }
}

}  // namespace velmar::platform::linux_thread
