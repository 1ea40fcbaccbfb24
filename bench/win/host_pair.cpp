/*
 * Suspends and resumes two threads together through direct system calls, with one shared state
 * that decides whether a request is carried out or refused.
 */
#include "bench/win/host_pair.h"

namespace velmar::bench {

namespace {

// Must stay 0, the value state_ starts with.
constexpr int running = 0;
constexpr int suspended = 1;

// What the library asks for: suspend and resume, and the context that tells
// when a suspended thread has stopped.
constexpr DWORD pair_access = THREAD_TERMINATE | THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT;

// SuspendThread can return before the thread has stopped; reading its context waits until it has.
// The registers read are discarded.
void await_stop(HANDLE thread) {
    CONTEXT context;
    context.ContextFlags = CONTEXT_CONTROL;
    GetThreadContext(thread, &context);
}

}  // namespace

host_pair::host_pair(DWORD first_id, DWORD second_id)
    : threads_{OpenThread(pair_access, FALSE, first_id),
               OpenThread(pair_access, FALSE, second_id)} {}

host_pair::~host_pair() {
    for (HANDLE thread : threads_) {
        if (thread != nullptr) {
            CloseHandle(thread);
        }
    }
}

bool host_pair::opened() const {
    return threads_[0] != nullptr && threads_[1] != nullptr;
}

double host_pair::suspend() {
    return change(running, suspended, SuspendThread) ? 1.0 : 0.0;
}

double host_pair::resume() {
    return change(suspended, running, ResumeThread) ? 1.0 : 0.0;
}

bool host_pair::change(int from, int to, DWORD(WINAPI* call)(HANDLE)) {
    if (state_.load() != from) {
        return false;
    }
    AcquireSRWLockExclusive(&lock_);
    // Another caller may have changed the state while this one waited: of two simultaneous
    // suspends, one gets 1.0 and the other 0.0.
    const bool accepted = state_.load() == from;
    if (accepted) {
        call(threads_[0]);
        call(threads_[1]);
        if (to == suspended) {
            await_stop(threads_[0]);
            await_stop(threads_[1]);
        }
        // Stored after the waits, so a caller that sees suspended does not arrive before they are
        // over.
        state_.store(to);
    }
    ReleaseSRWLockExclusive(&lock_);
    return accepted;
}

}  // namespace velmar::bench
