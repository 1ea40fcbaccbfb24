// The pair controller: one record and the four operations that move it
// between running and suspended. Each operation yields a status, 1 when it was
// carried out and 0 when the pair's state refused it.
#ifndef VELMAR_PAIR_THREAD_PAIR_H
#define VELMAR_PAIR_THREAD_PAIR_H

#include <atomic>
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
// record holds the lock. A call that a signal handler makes inside another
// call on the same thread cannot wait for that call to finish (see
// lock_pair): a Suspend or Resume there is refused, and an Open or Discard is
// carried out by the interrupted call before it returns, as if made just
// after it.
//
// Suspend and Resume first test the state without the lock and refuse at once
// when it rules them out; that test is inline, so that a refused call costs
// its caller a load and a comparison.
int pair_open(thread_pair& pair, platform::thread_id first, platform::thread_id second);
int pair_discard(thread_pair& pair);

// pair_state as read without the lock. Every change of it happens under the
// lock, so a value read here that is not the one a call needs was the pair's
// state at that moment, and refusing then is what the call would have
// answered under the lock.
inline std::int32_t pair_state_now(thread_pair& pair) {
    return std::atomic_ref<std::int32_t>(pair.pair_state).load(std::memory_order_relaxed);
}

// The halves of Suspend and Resume that take the lock and test the state again.
int pair_suspend_taking_lock(thread_pair& pair);
int pair_resume_taking_lock(thread_pair& pair);

// Whether the state read without the lock lets a Suspend or a Resume go on to
// take it. A caller that builds its own answer on these (the entry points do,
// so that their refusal needs no stack frame) keeps the same test.
inline bool pair_may_suspend(thread_pair& pair) {
    return pair_state_now(pair) == PAIR_OPEN;
}
inline bool pair_may_resume(thread_pair& pair) {
    return pair_state_now(pair) == PAIR_SUSPENDED;
}

inline int pair_suspend(thread_pair& pair) {
    return pair_may_suspend(pair) ? pair_suspend_taking_lock(pair) : 0;
}

inline int pair_resume(thread_pair& pair) {
    return pair_may_resume(pair) ? pair_resume_taking_lock(pair) : 0;
}

}  // namespace velmar

#endif  // VELMAR_PAIR_THREAD_PAIR_H
