// The thread layer on Windows: straight calls into kernel32.
#include <windows.h>

#include <atomic>

#include "platform/thread_api.h"

namespace velmar::platform {

static_assert(sizeof(thread_handle) == sizeof(HANDLE));

namespace {
// The pair's lock is one word, taken by a compare-and-swap and let go by a
// store, and a thread that finds it taken yields or sleeps and tries again.
// A waiter holds nothing, wherever it is stopped: the threads of the pair wait
// for this lock too, and Suspend stops them wherever they are. A lock whose
// waiters queue up in user-mode structures (the slim reader/writer lock,
// WaitOnAddress) can have a waiter stopped inside its own bookkeeping, and
// then the release that must wake the waiters cannot finish, and the
// suspended thread is never resumed. Statically initialised, so it exists
// before DllMain runs and can never fail to be created.
constinit std::atomic<LONG> pair_lock{0};
static_assert(std::atomic<LONG>::is_always_lock_free);

// How often a waiter tries at once, then yielding its core, before it sleeps
// a millisecond between tries. A suspend holds the lock for a few calls into
// the system (under Wine, round trips to its server: a few hundred
// microseconds); a thousand yields outlast that, so that a waiter is still
// trying when the lock comes free instead of sleeping through it.
constexpr int spins_before_yield = 64;
constexpr int yields_before_sleep = 1024;

// Terminate and suspend/resume, as the hosts of this library have always been
// given, and the right to read the thread's context: SuspendThread only asks
// a thread to stop, and GetThreadContext is what returns once it has.
constexpr DWORD suspend_and_wait_access =
    THREAD_TERMINATE | THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT;
// What a thread whose security grants suspend and resume alone still gives;
// such a thread is suspended without waiting for it to stop.
constexpr DWORD suspend_only_access = THREAD_TERMINATE | THREAD_SUSPEND_RESUME;

// The calling thread's last error, read where GetLastError reads it: the
// thread environment block, which the segment register (x18 on arm64)
// addresses, keeps it at an offset that every Windows since the first Win32
// release (and Wine) shares. Reading it here keeps the import table to the functions the pair
// needs. The clobber orders the read after the call that set the error.
DWORD last_error() {
    DWORD error = 0;
#if defined(__x86_64__)
    __asm__ volatile("movl %%gs:0x68, %0" : "=r"(error) : : "memory");
#elif defined(__i386__)
    __asm__ volatile("movl %%fs:0x34, %0" : "=r"(error) : : "memory");
#elif defined(__aarch64__)
    // Arm64 Windows keeps the block's address in x18, a register that no
    // code may use for anything else, and the error at the x64 offset.
    __asm__ volatile("ldr %w0, [x18, #0x68]" : "=r"(error) : : "memory");
#else
#error "the Windows thread layer supports 32-bit x86, x64 and arm64 only"
#endif
    return error;
}
}  // namespace

// A child process never inherits the handle. Only a refusal of the richer
// access is worth a second try; any other failure (an identifier that names
// no thread) fails the same way with any access.
thread_handle open_thread(thread_id id) {
    HANDLE thread = OpenThread(suspend_and_wait_access, FALSE, id);
    if (thread == nullptr && last_error() == ERROR_ACCESS_DENIED) {
        thread = OpenThread(suspend_only_access, FALSE, id);
    }
    return thread;
}

void suspend_thread(thread_handle thread) {
    SuspendThread(thread);
}

void resume_thread(thread_handle thread) {
    ResumeThread(thread);
}

// GetThreadContext of another thread returns only once that thread has
// stopped. The handle does not record which access it was opened with, so a
// handle that fell back to suspend-only access is asked as well and refuses
// at once with ERROR_ACCESS_DENIED, touching nothing: one failed call on a
// rare kind of thread, against a table of handles that would have to follow
// every open and close. The control registers are the smallest part of the
// context; copying them out costs next to nothing.
void await_suspension(thread_handle thread) {
    if (thread == nullptr) {
        return;
    }
    CONTEXT context;
    context.ContextFlags = CONTEXT_CONTROL;
    GetThreadContext(thread, &context);
}

void close_thread(thread_handle thread) {
    if (thread != nullptr) {
        CloseHandle(thread);
    }
}

// Windows ignores the low two bits of a thread identifier: 4k+1 to 4k+3 all
// open thread 4k, so they all name it here too.
bool names_calling_thread(thread_handle /*thread*/, thread_id id) {
    return ((id ^ GetCurrentThreadId()) & ~3U) == 0;
}

// No code of the host runs inside a call here: the library never waits
// alertably, so no APC can, and it raises no exception. The lock is never
// found held by its own thread.
bool lock_pair() {
    for (int tries = 0;; ++tries) {
        LONG free = 0;
        if (pair_lock.load(std::memory_order_relaxed) == 0 &&
            pair_lock.compare_exchange_weak(free, 1, std::memory_order_acquire)) {
            return true;
        }
        if (tries < spins_before_yield) {
            YieldProcessor();
        } else {
            Sleep(tries < spins_before_yield + yields_before_sleep ? 0 : 1);
        }
    }
}

void unlock_pair() {
    pair_lock.store(0, std::memory_order_release);
}

process_id current_process_id() {
    return GetCurrentProcessId();
}

}  // namespace velmar::platform
