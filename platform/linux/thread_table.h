// The threads the layer has opened, in a fixed table: no allocation, and a
// slot that a signal handler can find by its index.
//
// A record stands for one thread, however many handles name it, so that the
// handles share one suspend count. It lives while a handle names it or while
// its thread is suspended: closing the last handle of a suspended thread
// leaves the thread suspended, and opening it again finds the same record and
// count. A record whose thread has ended is reclaimed when a slot is needed.
//
// When all slots are taken by live threads that are open or suspended, a
// further thread cannot be opened: open_record gives null, as for a thread
// that does not exist.
#ifndef VELMAR_PLATFORM_LINUX_THREAD_TABLE_H
#define VELMAR_PLATFORM_LINUX_THREAD_TABLE_H

#include <cstddef>

namespace velmar::platform::linux_thread {

constexpr std::size_t thread_table_capacity = 64;

// How long a suspend waits for a thread that does not park at once: one that
// blocks the signal, or sits in a system call that cannot be interrupted. It
// parks as soon as it can, unless a resume comes first.
constexpr int park_wait_limit_ms = 200;

struct thread_record;

// A record for the thread of this process whose identifier is `tid`, with one
// more handle on it; null when there is no such thread or no free slot.
thread_record* open_record(int tid);
// Drops one handle. The thread's suspend count stays as it is.
void close_record(thread_record* record);

// Raise and lower the thread's suspend count. Raising it from zero parks the
// thread and returns once it is parked (or after the wait limit); lowering it
// to zero lets it run again. Lowering a count of zero does nothing.
void raise_suspend_count(thread_record* record);
void lower_suspend_count(thread_record* record);

}  // namespace velmar::platform::linux_thread

#endif  // VELMAR_PLATFORM_LINUX_THREAD_TABLE_H
