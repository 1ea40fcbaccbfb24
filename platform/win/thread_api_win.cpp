// The thread layer on Windows: straight calls into kernel32.
#include <windows.h>

#include "platform/thread_api.h"

namespace velmar::platform {

static_assert(sizeof(thread_handle) == sizeof(HANDLE));

namespace {
// Static initialisation, so the lock exists before DllMain runs and can never
// fail to be created.
SRWLOCK pair_lock = SRWLOCK_INIT;
}  // namespace

// Terminate and suspend/resume, as the hosts of this library have always been
// given; a child process never inherits the handle.
constexpr DWORD pair_thread_access = THREAD_TERMINATE | THREAD_SUSPEND_RESUME;

thread_handle open_thread(thread_id id) {
    return OpenThread(pair_thread_access, FALSE, id);
}

void suspend_thread(thread_handle thread) {
    SuspendThread(thread);
}

void resume_thread(thread_handle thread) {
    ResumeThread(thread);
}

void await_suspension(thread_handle /*thread*/) {}

void close_thread(thread_handle thread) {
    if (thread != nullptr) {
        CloseHandle(thread);
    }
}

// Windows ignores the low two bits of a thread identifier: 4k+1 to 4k+3 all
// open thread 4k, so they all name it here too.
bool names_calling_thread(thread_id id) {
    return ((id ^ GetCurrentThreadId()) & ~3U) == 0;
}

void lock_pair() {
    AcquireSRWLockExclusive(&pair_lock);
}

void unlock_pair() {
    ReleaseSRWLockExclusive(&pair_lock);
}

process_id current_process_id() {
    return GetCurrentProcessId();
}

}  // namespace velmar::platform
