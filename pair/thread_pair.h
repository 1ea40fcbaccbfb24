// The pair controller: one record and the four operations that move it
// between running and suspended. Each operation yields a status, 1 when it was
// carried out and 0 when the pair's state refused it.
#ifndef VELMAR_PAIR_THREAD_PAIR_H
#define VELMAR_PAIR_THREAD_PAIR_H

#include <cstdint>

#include "platform/thread_api.h"

namespace velmar {

// Values of thread_pair::pair_state. No operation ever returns it to PAIR_NONE.
constexpr std::int32_t PAIR_NONE = 0;       // nothing opened or discarded since load
constexpr std::int32_t PAIR_OPEN = 1;       // a pair is held, running as far as we know
constexpr std::int32_t PAIR_SUSPENDED = 2;  // the held pair was suspended by us

struct thread_pair {
    platform::thread_handle first_thread;   // null when none
    platform::thread_handle second_thread;  // null when none
    std::int32_t pair_state;

    // The identifiers the handles were opened from, so that a Suspend called on
    // a thread of the pair can recognise and spare its caller.
    platform::thread_id first_id;
    platform::thread_id second_id;

    // What the last Suspend actually suspended, so that Resume lowers only the
    // suspend counts that it raised.
    bool first_suspended;
    bool second_suspended;
};

// Concurrent callers are served one at a time: every call that changes the
// record holds the lock. Suspend and Resume refuse without it when the state
// they read already rules them out.
int pair_open(thread_pair& pair, platform::thread_id first, platform::thread_id second);
int pair_discard(thread_pair& pair);
int pair_suspend(thread_pair& pair);
int pair_resume(thread_pair& pair);

}  // namespace velmar

#endif  // VELMAR_PAIR_THREAD_PAIR_H
