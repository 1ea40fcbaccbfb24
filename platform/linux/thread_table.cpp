#include "platform/linux/thread_table.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/linux/owned_lock.h"
#include "platform/linux/park.h"
#include "platform/linux/process_identity.h"
#include "platform/linux/thread_anchor.h"
#include "platform/linux/thread_record.h"

namespace velmar::platform::linux_thread {

namespace {

constinit std::array<thread_record, thread_table_slots> records{};
// Orders the records taken beyond the capacity inside one Open.
std::uint32_t provisional_count = 0;

class table_guard {
  public:
    // Taken only inside the pair's lock, or by fork with every signal held
    // off: a call nested in a handler stops at the pair's lock, so its holder
    // never finds it held by itself, and nothing is ever deferred to it.
    table_guard() { static_cast<void>(table_lock.lock()); }
    ~table_guard() { static_cast<void>(release(table_lock)); }
    table_guard(const table_guard&) = delete;
    table_guard& operator=(const table_guard&) = delete;
    table_guard(table_guard&&) = delete;
    table_guard& operator=(table_guard&&) = delete;
};

bool owned_here(const thread_record& record) {
    return record.owner == own_process_id();
}

// Whether the record names a thread the host can still suspend.
bool usable(const thread_record& record) {
    return owned_here(record) && !record.revoked;
}

// Records that count against the capacity: all but free and given-up ones.
std::size_t records_in_use() {
    std::size_t in_use = 0;
    for (const thread_record& record : records) {
        if (record.tid.load() != 0 && !record.revoked) {
            ++in_use;
        }
    }
    return in_use;
}

thread_record* empty_slot() {
    for (thread_record& record : records) {
        if (record.tid.load() == 0) {
            return &record;
        }
    }
    return nullptr;
}

// One whose thread has ended (or belongs to the process this one was forked
// from) and that no handle names any more.
thread_record* reclaimable_slot() {
    for (thread_record& record : records) {
        if (record.tid.load() != 0 && record.handles == 0 &&
            (!owned_here(record) || !anchor_alive(record.anchor))) {
            return &record;
        }
    }
    return nullptr;
}

void clear(thread_record& record) {
    if (usable(record) && record.signal_queued.load() && anchor_alive(record.anchor)) {
        take_back_signal(record);
    }
    record.tid.store(0);
    release_anchor(record.anchor);
    record.owner = 0;
    record.handles = 0;
    record.suspend_count = 0;
    record.awaited = 0;
    record.seen_parked = 0;
    record.provisional_order = 0;
    record.revoked = false;
    record.signal_queued.store(false);
    record.park.store(park_word(record.park.load(), park_idle));
    // Its thread, let go asleep by the last resume, waits on the word still.
    wake_owed_now(record);
}

// A slot for a new record, within the capacity where a slot is or can be made
// free; beyond it, inside an Open only.
thread_record* slot_for_new_record() {
    if (records_in_use() < thread_table_capacity) {
        return empty_slot();
    }
    if (thread_record* const reclaimed = reclaimable_slot()) {
        clear(*reclaimed);
        return reclaimed;
    }
    if (!pair_lock.held_by_caller()) {
        return nullptr;
    }
    thread_record* const spare = empty_slot();
    if (spare != nullptr) {
        spare->provisional_order = ++provisional_count;
    }
    return spare;
}

}  // namespace

thread_record* record_at(int index) {
    if (index < 0 || index >= static_cast<int>(records.size())) {
        return nullptr;
    }
    return &records[static_cast<std::size_t>(index)];
}

int index_of(const thread_record& record) {
    return static_cast<int>(&record - records.data());
}

thread_record* open_record(int tid) {
    thread_anchor fresh;
    if (!bind_anchor(tid, fresh)) {
        return nullptr;
    }
    const table_guard guard;
    const int self = own_process_id();
    for (thread_record& record : records) {
        if (record.tid.load() != tid || record.owner != self || record.revoked ||
            !anchor_alive(record.anchor)) {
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
    thread_record* const slot = slot_for_new_record();
    if (slot == nullptr) {
        release_anchor(fresh);
        return nullptr;
    }
    slot->anchor = fresh;
    slot->owner = self;
    slot->handles = 1;
    slot->suspend_count = 0;
    slot->signal_queued.store(false);
    slot->seen_parked = 0;
    // A new occupant: signals still on their way to the slot's earlier
    // threads no longer match it.
    const std::uint32_t occupant = slot->occupant.load() + 1;
    slot->occupant.store(occupant);
    slot->park.store((park_word(slot->park.load(), park_idle) & ~park_occupant_bits) |
                     park_occupant_tag(occupant));
    slot->tid.store(tid);
    return slot;
}

void close_record(thread_record* record) {
    const table_guard guard;
    if (--record->handles == 0 && (record->suspend_count == 0 || record->revoked)) {
        clear(*record);
    }
}

void settle_open() {
    if (provisional_count == 0) {
        return;
    }
    const table_guard guard;
    // The latest first, so that the first thread of a pair keeps its slot
    // when only one is left.
    for (std::uint32_t order = provisional_count; order > 0; --order) {
        for (thread_record& record : records) {
            if (record.provisional_order != order) {
                continue;
            }
            record.provisional_order = 0;
            if (record.tid.load() != 0 && !record.revoked &&
                records_in_use() > thread_table_capacity) {
                release_anchor(record.anchor);
                record.revoked = true;
            }
        }
    }
    provisional_count = 0;
}

void raise_suspend_count(thread_record* record) {
    const table_guard guard;
    if (!usable(*record) || record->suspend_count++ > 0) {
        return;
    }
    // A thread parked by its own call would never return to resume itself.
    if (!is_calling_thread(*record)) {
        ask_to_park(*record);
    }
}

bool is_calling_thread(const thread_record& record) {
    return !parked_with_another_thread_pointer(record) && record.tid.load() == calling_thread_id();
}

// Waits for every park asked and not yet waited for, the other thread's of
// the pair included, so that both are watched at once; the wait for the
// other then finds nothing left to wait for.
void await_record(thread_record* record) {
    const table_guard guard;
    if (!usable(*record) || record->awaited == 0) {
        return;
    }
    std::array<thread_record*, thread_table_slots> asked{};
    std::size_t count = 0;
    for (thread_record& candidate : records) {
        if (candidate.awaited != 0 && usable(candidate)) {
            asked[count++] = &candidate;
        }
    }
    await_parks(std::span<thread_record* const>(asked.data(), count));
}

void lower_suspend_count(thread_record* record) {
    const table_guard guard;
    if (!usable(*record) || record->suspend_count == 0 || --record->suspend_count > 0) {
        return;
    }
    unpark(*record);
}

}  // namespace velmar::platform::linux_thread
