// The pair's lock: an atomic word that names the thread holding it by its
// pthread_self, beside a futex word that its waiters sleep on.
//
// A thread must never park while it holds the lock, or the resume that would
// free it could not get the lock. Parks are asked only by the holder, of
// other threads; but a park asked earlier, which a thread could not take then
// (it blocked the signal, or was not running), may arrive later, also while
// the thread holds the lock. Because the word names its holder, the park
// handler tells that its thread holds the lock at that very instruction: it
// marks the park put off in the word itself, and the release, which takes the
// word's last value in one atomic step, hands the park back to the caller.
//
// The holder's signals stay open, so a host's handler may run inside a call
// and call the library; that call finds the lock held by its own thread, and
// take answers false.
//
// Taking the lock asks the kernel nothing. The holder asks for its kernel
// identifier once, when a call first needs it, and keeps it for the rest of
// the call (holder_thread_id).
#ifndef VELMAR_PLATFORM_LINUX_PAIR_LOCK_H
#define VELMAR_PLATFORM_LINUX_PAIR_LOCK_H

namespace velmar::platform::linux_thread::pair_lock {

// False, with nothing taken, when the calling thread holds the lock already.
[[nodiscard]] bool take();

// Lets go. True when a park reached the holder while it held the lock and was
// put off: the caller is to park now (see park.h).
[[nodiscard]] bool release();

// From the park handler: true, and the park marked put off, when the
// handler's thread holds the lock.
bool put_off_park_if_held();

[[nodiscard]] bool held_by_caller();

// The holder's kernel identifier, asked of the kernel at most once per hold;
// only the holder calls it.
[[nodiscard]] int holder_thread_id();

// In a forked child: whoever held the lock in the parent does not exist here.
// Only the thread that forked runs, and it holds nothing.
void reset_in_child();

}  // namespace velmar::platform::linux_thread::pair_lock

#endif  // VELMAR_PLATFORM_LINUX_PAIR_LOCK_H
