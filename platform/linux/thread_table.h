// The threads the layer has opened, in a fixed table: no allocation, and a
// slot that a signal handler can find by its index.
//
// A record stands for one thread, however many handles name it, so that the
// handles share one suspend count. It lives while a handle names it or while
// its thread is suspended: closing the last handle of a suspended thread
// leaves the thread suspended, and opening it again finds the same record and
// count. A record whose thread has ended is reclaimed when a slot is needed.
// Up to thread_table_capacity threads can be open or left suspended at once;
// a further thread cannot be opened: open_record gives null, as for a thread
// that does not exist.
//
// The table owns the slots, their anchors and their occupants; how a thread
// is parked is park.h's. Everything here runs under the pair lock, except
// what the park handler reads: a record's tid, owner and state word.
#ifndef VELMAR_PLATFORM_LINUX_THREAD_TABLE_H
#define VELMAR_PLATFORM_LINUX_THREAD_TABLE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/linux/thread_anchor.h"

namespace velmar::platform::linux_thread {

constexpr std::size_t thread_table_capacity = 64;

// The one state of a record's thread, which the park handler, the suspend
// waiting for it and the resume letting it go all read, and on which the
// parked thread and the waiting suspend sleep:
// - bits 0-1: idle, requested (a park is asked) or parked;
// - bit 2: someone sleeps on the word (the waiting suspend while the park is
//   asked, the thread once it has parked), so that whoever changes the word
//   next makes the wake-up call only then;
// - bit 3: a park signal sent for this occupant may still be on its way;
// - bit 4: the thread was let go asleep and is owed its wake-up, which comes
//   once the operation that let it go has let go of the pair lock, or sooner
//   from whoever needs the thread awake first (see park.h);
// - bits 5-19: the number of the request, so that a parked thread tells its
//   own park from a later one;
// - bits 20-31: the slot's occupant, counting the threads the slot has stood
//   for: a park signal names it, and one meant for an earlier occupant is
//   passed by.
namespace park_word {
constexpr std::uint32_t idle = 0;
constexpr std::uint32_t requested = 1;
constexpr std::uint32_t parked = 2;
constexpr std::uint32_t state_bits = 3;
constexpr std::uint32_t sleeper = 4;
constexpr std::uint32_t signal_sent = 8;
constexpr std::uint32_t wake_owed = 16;
constexpr std::uint32_t next_request = 32;
constexpr unsigned occupant_shift = 20;
constexpr std::uint32_t occupant_bits = ~std::uint32_t{0} << occupant_shift;
constexpr std::uint32_t request_bits = ~(occupant_bits | (next_request - 1));

constexpr std::uint32_t state(std::uint32_t word) {
    return word & state_bits;
}
constexpr std::uint32_t occupant(std::uint32_t word) {
    return word >> occupant_shift;
}
// The same occupant and request in another state, with no sleeper and the
// two flags as they were.
constexpr std::uint32_t with_state(std::uint32_t word, std::uint32_t new_state) {
    return (word & (occupant_bits | request_bits | signal_sent | wake_owed)) | new_state;
}
// A new request of the same occupant, with the flags as they were.
constexpr std::uint32_t next(std::uint32_t word, std::uint32_t new_state) {
    return (word & (occupant_bits | signal_sent | wake_owed)) |
           ((word + next_request) & request_bits) | new_state;
}
// The identity of a request: occupant and number.
constexpr std::uint32_t request_of(std::uint32_t word) {
    return word & (occupant_bits | request_bits);
}
}  // namespace park_word

struct thread_record {
    std::atomic<int> tid{0};    // 0: the slot is free
    std::atomic<int> owner{0};  // the process that opened it: a forked child leaves it alone
    std::atomic<std::uint32_t> park{park_word::idle};
    // The rest belongs to the holder of the pair lock.
    thread_anchor anchor;
    int handles = 0;
    int suspend_count = 0;
    // The park word of the request the next wait is for; 0 when none.
    std::uint32_t awaited = 0;
    // A park has been asked of this occupant.
    bool asked_before = false;
};

// A record for the thread of this process whose identifier is `tid`, with one
// more handle on it; null when there is no such thread or no free slot.
thread_record* open_record(int tid);
// Drops one handle, and the record with it once no handle names it and its
// thread is not suspended.
void close_record(thread_record* record);
// Whether the record names a thread of this process: a forked child's copy of
// its parent's record does not.
bool owned_here(const thread_record& record);

// For the park handler, which reads only atomic members.
thread_record* record_at(std::size_t index);
std::size_t index_of(const thread_record& record);

}  // namespace velmar::platform::linux_thread

#endif  // VELMAR_PLATFORM_LINUX_THREAD_TABLE_H
