// The real-time signal that parks a thread, and its handler.
//
// The signal is chosen the first time one is needed, from the top of the
// real-time range down, among those whose disposition is still the default:
// a signal the host handles or ignores is never taken over. The handler is
// installed with SA_RESTART, so that system calls it interrupts restart where
// the kernel allows, and with SA_ONSTACK, for hosts that run threads on
// alternate signal stacks. It blocks every other signal while it runs: a
// parked thread runs none of the host's handlers either.
#ifndef VELMAR_PLATFORM_LINUX_PARK_SIGNAL_H
#define VELMAR_PLATFORM_LINUX_PARK_SIGNAL_H

namespace velmar::platform::linux_thread {

// The signal taken, choosing and installing it on the first call; 0 when
// every real-time signal is in use (then threads cannot be parked). Not safe
// to call concurrently: the thread table's lock serialises the callers.
int park_signal();

// Sends the park signal with `token` to the calling thread again, for a park
// that was put off while it held a lock (see owned_lock.h).
void repost_park_signal(int token);

// What the handler does with a signal that this process queued with the value
// `token`: park the calling thread if the token names it and a park is asked.
// Defined with the thread table.
void park_if_requested(int token);

}  // namespace velmar::platform::linux_thread

#endif  // VELMAR_PLATFORM_LINUX_PARK_SIGNAL_H
