// The threads the layer has opened, in a fixed table: no allocation, and a
// slot that a signal handler can find by its index.
//
// A record stands for one thread, however many handles name it, so that the
// handles share one suspend count. It lives while a handle names it or while
// its thread is suspended: closing the last handle of a suspended thread
// leaves the thread suspended, and opening it again finds the same record and
// count. A record whose thread has ended is reclaimed when a slot is needed.
//
// Up to thread_table_capacity threads can be open or left suspended at once;
// a further thread cannot be opened: open_record gives null, as for a thread
// that does not exist. Inside an Open, whose new pair is opened before the
// pair it replaces lets go of its slots, a few spare slots take the new
// threads; settle_open then keeps them where the replaced pair's slots came
// free, and gives them up again (their handles name no thread) where the
// table is over its capacity still.
#ifndef VELMAR_PLATFORM_LINUX_THREAD_TABLE_H
#define VELMAR_PLATFORM_LINUX_THREAD_TABLE_H

#include <cstddef>

namespace velmar::platform::linux_thread {

constexpr std::size_t thread_table_capacity = 64;
// A pair being opened, and a pair given up at the end of the Open before.
constexpr std::size_t thread_table_slots = thread_table_capacity + 4;

struct thread_record;

// A record for the thread of this process whose identifier is `tid`, with one
// more handle on it; null when there is no such thread or no free slot.
thread_record* open_record(int tid);
// Drops one handle. The thread's suspend count stays as it is.
void close_record(thread_record* record);
// At the end of a pair operation, by the holder of the pair lock.
void settle_open();

// Raise and lower the thread's suspend count. Raising it from zero asks the
// thread to park, and await_record waits until it has (or for the wait
// limit); lowering it to zero lets it run again. Lowering a count of zero
// does nothing.
void raise_suspend_count(thread_record* record);
// Whether the record's thread is the calling thread; the kernel is asked
// only when the thread's last park leaves doubt (see park.h).
bool is_calling_thread(const thread_record& record);
void await_record(thread_record* record);
void lower_suspend_count(thread_record* record);

}  // namespace velmar::platform::linux_thread

#endif  // VELMAR_PLATFORM_LINUX_THREAD_TABLE_H
