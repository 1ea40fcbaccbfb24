// One thread the layer has opened: the slot of the thread table (see
// thread_table.h) that stands for it, and the park word its handler waits on
// (see park.h).
#ifndef VELMAR_PLATFORM_LINUX_THREAD_RECORD_H
#define VELMAR_PLATFORM_LINUX_THREAD_RECORD_H

#include <atomic>
#include <cstdint>

#include "platform/linux/thread_anchor.h"

namespace velmar::platform::linux_thread {

// The park word, on which the parked thread and a suspend waiting for it
// sleep. Its state is in the low two bits, and beside them a bit that tells
// that someone sleeps on the word (the waiting suspend while the park is
// asked, the thread once it has parked), so that whoever changes the word
// next makes the wake-up call only then. Above them is the number of the
// request, and in the top bits the slot's occupant (see thread_record), so
// that a parked thread tells its own park from any later one made in the same
// slot, and never takes a park meant for another thread.
constexpr std::uint32_t park_idle = 0;
constexpr std::uint32_t park_requested = 1;
constexpr std::uint32_t park_parked = 2;
constexpr std::uint32_t park_state_bits = 3;
constexpr std::uint32_t park_sleeper = 4;
constexpr std::uint32_t park_next_request = 8;
constexpr unsigned park_occupant_shift = 20;
constexpr std::uint32_t park_occupant_bits = ~std::uint32_t{0} << park_occupant_shift;
constexpr std::uint32_t park_request_bits = ~(park_occupant_bits | park_state_bits | park_sleeper);

constexpr std::uint32_t park_state(std::uint32_t word) {
    return word & park_state_bits;
}
// The word with another state and no sleeper: the same request and occupant.
constexpr std::uint32_t park_word(std::uint32_t word, std::uint32_t state) {
    return (word & (park_occupant_bits | park_request_bits)) | state;
}
constexpr std::uint32_t park_next(std::uint32_t word, std::uint32_t state) {
    return (word & park_occupant_bits) | ((word + park_next_request) & park_request_bits) | state;
}
constexpr std::uint32_t park_occupant_tag(std::uint32_t occupant) {
    return occupant << park_occupant_shift;
}
constexpr bool park_of_occupant(std::uint32_t word, std::uint32_t occupant) {
    return (word & park_occupant_bits) == park_occupant_tag(occupant);
}

// The handler reads only the atomic members; the others belong to whoever
// holds the table lock.
struct thread_record {
    std::atomic<int> tid{0};  // 0: the slot is free
    // Counts the threads the slot has stood for. A park signal names the slot
    // and its occupant; one meant for an earlier occupant is passed by.
    std::atomic<std::uint32_t> occupant{0};
    std::atomic<std::uint32_t> park{park_idle};
    // Set while a park signal sent for this record may still be queued, so
    // that a thread which blocks the signal does not collect one per suspend.
    std::atomic<bool> signal_queued{false};
    // Set while the thread was let go asleep and is not woken yet (see park.h).
    std::atomic<bool> wake_owed{false};
    // Written by the handler as it parks the thread: the park word, above a
    // digest of the thread pointer the handler ran with. One word, so that it
    // is never read half from one park and half from another.
    std::atomic<std::uint64_t> parked_as{0};
    thread_anchor anchor;
    int owner = 0;  // the process that opened it: a forked child leaves it alone
    int handles = 0;
    int suspend_count = 0;
    // The park word of the request the next wait is for; 0 when none.
    std::uint32_t awaited = 0;
    // The park word a wait last saw the thread parked on; 0 when none since
    // the slot took its thread.
    std::uint32_t seen_parked = 0;
    // Taken, inside an Open, beyond the table's capacity (see thread_table.h).
    std::uint32_t provisional_order = 0;
    // Given up again at the end of that Open: its handle names no thread.
    bool revoked = false;
};

// The slot with this index, for the handler: null when there is none.
thread_record* record_at(int index);
int index_of(const thread_record& record);

}  // namespace velmar::platform::linux_thread

#endif  // VELMAR_PLATFORM_LINUX_THREAD_RECORD_H
