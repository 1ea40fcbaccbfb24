// Everything the library asks of the operating system. The controller and the
// entry points are portable; each platform implements these functions in a
// folder of its own, and the unit tests link a recording fake in their place.
#ifndef VELMAR_PLATFORM_THREAD_API_H
#define VELMAR_PLATFORM_THREAD_API_H

#include <cstdint>

namespace velmar::platform {

using thread_handle = void*;  // null means none
using thread_id = std::uint32_t;
using process_id = std::uint32_t;

// Opens a thread by identifier with what suspending and resuming it needs,
// never inheritable; null when it cannot be opened. Which rights that takes
// is the platform's business.
thread_handle open_thread(thread_id id);

// Raise and lower a thread's suspend count. Failures, such as a null handle or
// a thread that has ended, are the platform's to absorb. Raising the count
// asks the thread to stop; it may run on a little while after the call.
void suspend_thread(thread_handle thread);
void resume_thread(thread_handle thread);

// Returns once a thread whose count suspend_thread raised has really stopped,
// or after the platform's bound for a thread that cannot stop yet. Asked
// after both threads of the pair were told to stop, so that they stop at the
// same time rather than one after the other.
void await_suspension(thread_handle thread);

// Releases a handle that open_thread returned; null is ignored.
void close_thread(thread_handle thread);

// Whether the identifier, which `thread` was opened from, names the calling
// thread, by the platform's own rule for which identifiers name the same
// thread. The handle may let the platform answer without asking the kernel;
// it may be null.
bool names_calling_thread(thread_handle thread, thread_id id);

// The library's one lock: serialises the pair operations of concurrent callers.
// Needs no initialisation, so it is usable from the first call after load.
// Where a host's signal handler can run inside a call (Linux), it can call the
// library while its own thread holds the lock: waiting would never end, so
// lock_pair answers false instead, taking nothing, and that call must leave
// the pair alone. Elsewhere it always answers true.
[[nodiscard]] bool lock_pair();
void unlock_pair();

process_id current_process_id();

}  // namespace velmar::platform

#endif  // VELMAR_PLATFORM_THREAD_API_H
