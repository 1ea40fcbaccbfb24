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

// Access asked for when a thread of the pair is opened: terminate (1) and
// suspend/resume (2), as the hosts of this library have always been given.
constexpr std::uint32_t pair_thread_access = 3;

// Opens a thread by identifier; null when it cannot be opened.
thread_handle open_thread(std::uint32_t desired_access, bool inherit_handle, thread_id id);

// Raise and lower a thread's suspend count. Failures, such as a null handle or
// a thread that has ended, are the platform's to absorb.
void suspend_thread(thread_handle thread);
void resume_thread(thread_handle thread);

// Releases a handle that open_thread returned; null is ignored.
void close_thread(thread_handle thread);

// Whether the identifier names the calling thread, by the platform's own rule
// for which identifiers name the same thread.
bool names_calling_thread(thread_id id);

// The library's one lock: serialises the pair operations of concurrent callers.
// Needs no initialisation, so it is usable from the first call after load.
void lock_pair();
void unlock_pair();

process_id current_process_id();

}  // namespace velmar::platform

#endif  // VELMAR_PLATFORM_THREAD_API_H
