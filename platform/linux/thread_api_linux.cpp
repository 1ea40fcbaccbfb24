// The thread layer on Linux. The kernel has no call that suspends another
// thread, so a suspended thread is parked instead: a real-time signal sent to
// it runs a handler that waits on a futex until the thread is resumed (see
// park.h). Handles are records of the thread table (see thread_table.h); the
// pair's lock is one that a parked thread can never hold (see owned_lock.h).
#include <pthread.h>

#include <csignal>
#include <cstdint>

#include "platform/linux/kernel_calls.h"
#include "platform/linux/owned_lock.h"
#include "platform/linux/park.h"
#include "platform/linux/process_identity.h"
#include "platform/linux/thread_table.h"
#include "platform/thread_api.h"

namespace velmar::platform {

namespace {

using linux_thread::thread_record;

thread_record* record_of(thread_handle thread) {
    return static_cast<thread_record*>(thread);
}

// Thread identifiers are positive and below 2^22 on Linux; larger values,
// which the conversion to a signed identifier would turn negative, name none.
constexpr thread_id largest_thread_id = 0x7FFFFFFF;

// fork() copies the locks as they are, and a thread of the parent holding one
// does not exist in the child. The thread that forks takes both first, so
// that no call is half done in the copy, and the child frees them. Its
// signals are held off from before it takes them until it has let them go,
// so that no handler calls the library in between, which no one would be left
// to answer. A handler that forks inside a call of its own thread finds the
// locks held by that call already: it takes neither, and the child's copy of
// the call goes on by itself.
sigset_t mask_before_fork{};
bool fork_took_locks = false;

void before_fork() {
    sigset_t all{};
    sigfillset(&all);
    sigset_t before{};
    sigprocmask(SIG_BLOCK, &all, &before);
    const bool took = linux_thread::pair_lock.lock();
    if (took) {
        static_cast<void>(linux_thread::table_lock.lock());
    }
    // Written by the holder only, or by a thread whose call owns the locks.
    fork_took_locks = took;
    mask_before_fork = before;
}

// Read before the locks go: the next thread to fork writes both once it
// holds them.
void after_fork_in_parent() {
    const sigset_t before = mask_before_fork;
    if (fork_took_locks) {
        fork_took_locks = false;
        static_cast<void>(linux_thread::release(linux_thread::table_lock));
        static_cast<void>(linux_thread::release(linux_thread::pair_lock));
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// The child is another process: the identifier the library kept is its
// parent's (the kernel has wiped it already where it can).
void after_fork_in_child() {
    linux_thread::relearn_process_id_in_child();
    if (fork_took_locks) {
        fork_took_locks = false;
        linux_thread::table_lock.reset_in_child();
        linux_thread::pair_lock.reset_in_child();
    }
    sigprocmask(SIG_SETMASK, &mask_before_fork, nullptr);
}

// At load rather than at a first call, which a host's signal handler may
// make: registering allocates.
__attribute__((constructor)) void handle_forks() {
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
}

}  // namespace

// Linux has no access rights for a thread: a record serves every purpose, and
// a forked child's copy of it does nothing to its parent's threads.
thread_handle open_thread(thread_id id) {
    if (id == 0 || id > largest_thread_id) {
        return nullptr;
    }
    return linux_thread::open_record(static_cast<int>(id));
}

// Asks the thread to park; await_suspension waits until it has, so that both
// threads of the pair are asked before either is waited for.
void suspend_thread(thread_handle thread) {
    if (thread != nullptr) {
        linux_thread::raise_suspend_count(record_of(thread));
    }
}

void await_suspension(thread_handle thread) {
    if (thread != nullptr) {
        linux_thread::await_record(record_of(thread));
    }
}

void resume_thread(thread_handle thread) {
    if (thread != nullptr) {
        linux_thread::lower_suspend_count(record_of(thread));
    }
}

void close_thread(thread_handle thread) {
    if (thread != nullptr) {
        linux_thread::close_record(record_of(thread));
    }
}

// Linux identifiers name a thread exactly: no bits are ignored, and a handle's
// record has the identifier it was opened from.
bool names_calling_thread(thread_handle thread, thread_id id) {
    if (thread != nullptr) {
        return linux_thread::is_calling_thread(*record_of(thread));
    }
    return id == static_cast<thread_id>(linux_thread::calling_thread_id());
}

bool lock_pair() {
    return linux_thread::pair_lock.lock();
}

void defer_to_holder() {
    linux_thread::pair_lock.defer_to_holder();
}

bool unlock_pair() {
    linux_thread::settle_open();
    return !linux_thread::release_pair_lock();
}

process_id current_process_id() {
    return static_cast<process_id>(linux_thread::own_process_id());
}

}  // namespace velmar::platform
