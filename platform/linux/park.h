// How a thread is parked: all of it, in the order it happens.
//
// 1. The first suspend takes the park signal: SIGURG, whose default action is
//    to ignore it, where the host has left it the default; otherwise the
//    highest real-time signal whose disposition is still the default. A
//    signal the host handles or ignores is never taken over. The handler is
//    installed with SA_RESTART, so that system calls it interrupts restart
//    where the kernel allows, with SA_ONSTACK, for hosts that run threads on
//    alternate signal stacks, and with every other signal blocked while it
//    runs: a parked thread runs none of the host's handlers either.
// 2. ask_to_park marks the thread's state word requested and sends the
//    signal, unless one sent earlier may still be on its way: a thread that
//    blocks the signal has one pending at most. The signal names the record's
//    slot and occupant where the kernel keeps a signal's value; where it does
//    not (the host's limit on queued signals is reached, or a system call
//    filter refuses the calls that carry one), it goes out bare, and the
//    handler finds the thread's record by its identifier.
// 3. The handler, in the thread, parks it on the state word until the
//    request is withdrawn; unless the thread holds the pair lock at that
//    instruction, when the park is put off until the lock's release, which
//    parks the thread there (park_put_off). It wakes the suspend only if that
//    has gone to sleep on the word.
// 4. await_parks waits, for a bounded time, until every thread asked has
//    parked: it watches all of them for a while, then sleeps on each that
//    has not. While it sleeps it looks whether the thread still lives (an
//    ended thread ends the wait) and whether the signal is still pending for
//    it (one the thread took itself, with sigtimedwait say, is sent again).
// 5. let_go withdraws the request: it lets a parked thread go, or cancels a
//    park not taken yet, which the thread then passes by when the signal
//    arrives. The parked threads a pair operation lets go are woken
//    together, with one call for two, once the operation has let go of the
//    pair lock: waking takes the kernel microseconds, which keep no other
//    caller waiting then. Until then the thread is owed its wake (a flag in
//    its state word), and whoever needs it awake first, a suspend asking it
//    to park again, wakes it itself.
//
// A park signal left pending for a thread that blocks it is harmless: the
// handler finds no park asked and returns. Everything here runs under the
// pair lock, except the handler.
#ifndef VELMAR_PLATFORM_LINUX_PARK_H
#define VELMAR_PLATFORM_LINUX_PARK_H

#include <span>

#include "platform/linux/thread_table.h"

namespace velmar::platform::linux_thread {

// How long a suspend waits for a thread that does not park at once: one that
// blocks the signal, or sits in a system call that cannot be interrupted. It
// parks as soon as it can, unless a resume comes first.
constexpr int park_wait_limit_ms = 200;

// 1. The signal taken, choosing and installing it on the first call; 0 when
// none is left (then threads cannot be parked).
int park_signal();

// 2.
void ask_to_park(thread_record& record);

// 3. From the pair lock's release, when a park reached the caller while it
// held the lock.
void park_put_off();

// 4.
void await_parks(std::span<thread_record* const> asked);

// 5.
void let_go(thread_record& record);
// The parked threads the operation let go: taken while the lock is held,
// woken once it is let go.
struct let_go_list {
    thread_record* first;
    thread_record* second;
};
let_go_list take_let_go();
void wake_let_go(const let_go_list& list);

}  // namespace velmar::platform::linux_thread

#endif  // VELMAR_PLATFORM_LINUX_PARK_H
