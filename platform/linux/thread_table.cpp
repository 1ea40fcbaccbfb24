#include "platform/linux/thread_table.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/linux/process_identity.h"
#include "platform/linux/thread_anchor.h"

namespace velmar::platform::linux_thread {

namespace {

constinit std::array<thread_record, thread_table_capacity> records{};

// A slot whose record no handle names and whose thread is gone: ended, or
// left behind in the process this one was forked from.
bool reclaimable(const thread_record& record) {
    return record.tid.load() != 0 && record.handles == 0 &&
           (!owned_here(record) || !anchor_alive(record.anchor));
}

// Leaves the record idle, keeping its occupant and request: its thread is
// gone, and no park is to be taken there. A thread let go asleep may still
// wait on the word for its wake-up.
void withdraw_park(thread_record& record) {
    const std::uint32_t word = record.park.load();
    record.park.store(park_word::request_of(word) | (word & park_word::wake_owed));
}

void clear(thread_record& record) {
    record.tid.store(0);
    record.owner.store(0);
    release_anchor(record.anchor);
    record.handles = 0;
    record.suspend_count = 0;
    record.awaited = 0;
    record.asked_before = false;
    withdraw_park(record);
}

thread_record* free_slot() {
    for (thread_record& record : records) {
        if (record.tid.load() == 0) {
            return &record;
        }
    }
    for (thread_record& record : records) {
        if (reclaimable(record)) {
            clear(record);
            return &record;
        }
    }
    return nullptr;
}

// The live record of this process for `tid`, if there is one.
thread_record* live_record(int tid) {
    for (thread_record& record : records) {
        if (record.tid.load() == tid && owned_here(record) && anchor_alive(record.anchor)) {
            return &record;
        }
    }
    return nullptr;
}

}  // namespace

bool owned_here(const thread_record& record) {
    return record.owner.load() == own_process_id();
}

thread_record* open_record(int tid) {
    thread_anchor fresh;
    if (!bind_anchor(tid, fresh)) {
        return nullptr;
    }
    if (thread_record* const known = live_record(tid)) {
        // The record's thread lived after the fresh anchor was bound, and the
        // fresh anchor's thread still lives: they are one thread, which held
        // the identifier all along.
        const bool same_thread = anchor_alive(fresh);
        release_anchor(fresh);
        if (!same_thread) {
            return nullptr;  // it has just ended
        }
        ++known->handles;
        return known;
    }
    // No thread with this identifier is left of the records that name it: a
    // park still asked there, of a thread that ended while it held the
    // signal off, would be taken by the new thread, whose handler finds its
    // record by its identifier where a signal comes without its value.
    for (thread_record& record : records) {
        if (record.tid.load() == tid && owned_here(record)) {
            withdraw_park(record);
        }
    }
    thread_record* const slot = free_slot();
    if (slot == nullptr) {
        release_anchor(fresh);
        return nullptr;
    }
    slot->anchor = fresh;
    slot->handles = 1;
    slot->suspend_count = 0;
    slot->awaited = 0;
    slot->asked_before = false;
    // A new occupant, idle: signals still on their way to the slot's earlier
    // threads no longer match it.
    // Never 0, so that no state word is ever 1 (see futex_wake_both).
    std::uint32_t occupant = park_word::occupant(slot->park.load()) + 1;
    if ((occupant << park_word::occupant_shift) == 0) {
        occupant = 1;
    }
    slot->park.store((occupant << park_word::occupant_shift) |
                     (slot->park.load() & park_word::wake_owed));
    slot->owner.store(own_process_id());
    slot->tid.store(tid);
    return slot;
}

void close_record(thread_record* record) {
    if (--record->handles == 0 && (record->suspend_count == 0 || !owned_here(*record))) {
        clear(*record);
    }
}

thread_record* record_at(std::size_t index) {
    return index < records.size() ? &records[index] : nullptr;
}

std::size_t index_of(const thread_record& record) {
    return static_cast<std::size_t>(&record - records.data());
}

}  // namespace velmar::platform::linux_thread
