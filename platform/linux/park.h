// How a thread is parked: all of it, in the order it happens.
//
// 1. The first suspend takes a real-time signal, from the top of the range
//    down, among those whose disposition is still the default: a signal the
//    host handles or ignores is never taken over. Its handler is installed
//    with SA_RESTART, so that system calls it interrupts restart where the
//    kernel allows, with SA_ONSTACK, for hosts that run threads on alternate
//    signal stacks, and with every other signal blocked while it runs: a
//    parked thread runs none of the host's handlers either. A signal is taken
//    only once one sent to the caller arrives, and while that one is pending
//    the caller's procfs pending mask tells which bit shows it (step 4 reads
//    that bit).
// 2. ask_to_park marks the thread's record requested and sends the signal,
//    unless one sent earlier may still be queued for it: a thread that blocks
//    the signal collects one at most. The signal names the record's slot and
//    occupant, so the handler knows whose it is without asking the kernel.
// 3. The handler, in the thread, parks it on the record's park word until the
//    request is withdrawn; unless the thread holds one of the library's locks
//    at that instruction, when the park is put off until the lock's release,
//    which sends the signal again to the thread itself (release below). It
//    wakes the suspend only if that has gone to sleep on the word.
// 4. await_parks waits, for a bounded time, until every thread asked has
//    parked: it watches all of them for a while, then sleeps on each that
//    has not. While it sleeps it looks whether the thread still lives (an
//    ended thread ends the wait) and whether the signal is still queued for
//    it (one the thread took itself, with sigtimedwait say, is sent again).
// 5. unpark withdraws the request: it lets a parked thread go, or cancels a
//    park not taken yet, which the thread then passes by when the signal
//    arrives. Inside a pair operation, the parked threads it lets go are
//    woken together, with one call for two, once the operation has let go of
//    the pair lock (release_pair_lock): waking takes the kernel microseconds,
//    which keep no other caller waiting then. Until then the thread is owed
//    its wake, and an operation that comes first and needs it (a suspend
//    asking it to park again, a slot being cleared) wakes it itself.
//    take_back_signal removes a signal still queued for a thread the table
//    lets go of, so that none is left for a thread the library no longer
//    knows.
//
// Everything here runs under the table lock, except the handler, and the
// wake-up that ends a pair operation once it has let go of the locks.
#ifndef VELMAR_PLATFORM_LINUX_PARK_H
#define VELMAR_PLATFORM_LINUX_PARK_H

#include <span>

#include "platform/linux/owned_lock.h"
#include "platform/linux/thread_record.h"

namespace velmar::platform::linux_thread {

// How long a suspend waits for a thread that does not park at once: one that
// blocks the signal, or sits in a system call that cannot be interrupted. It
// parks as soon as it can, unless a resume comes first.
constexpr int park_wait_limit_ms = 200;

// The signal taken, choosing and installing it on the first call; 0 when
// every real-time signal is in use (then threads cannot be parked).
int park_signal();

void ask_to_park(thread_record& record);
void await_parks(std::span<thread_record* const> asked);
void unpark(thread_record& record);
void take_back_signal(thread_record& record);
// Wakes the thread now if it is still owed the wake of a resume (see 5).
void wake_owed_now(thread_record& record);

// True when the record's thread surely is not the calling thread, known
// without asking the kernel: the park a wait last saw was taken by a handler
// that ran with another thread pointer than the caller's. A thread keeps its
// pointer (pthread_self) for its whole life, as the C library needs; two
// threads may share one (made by a raw clone), which only leaves the question
// to the kernel. False when the record cannot tell.
bool parked_with_another_thread_pointer(const thread_record& record);

// By the holder of the pair lock, at the end of its operation: releases it
// (as release does), then wakes the threads the operation let go.
bool release_pair_lock();

// Releases `lock`, and parks the calling thread now if a park reached it
// while it held the lock. False when the lock is kept instead, for work that
// a call made inside the hold deferred to the holder (see owned_lock.h).
bool release(owned_lock& lock);

}  // namespace velmar::platform::linux_thread

#endif  // VELMAR_PLATFORM_LINUX_PARK_H
