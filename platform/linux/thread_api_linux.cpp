// The thread layer on Linux. The kernel has no call that suspends another
// thread, so a suspended thread is parked instead: a real-time signal sent to
// it runs a handler that waits on a futex until the thread is resumed (see
// park.h). Handles are records of the thread table (see thread_table.h); the
// pair's lock is one that a parked thread can never hold (see owned_lock.h).
#include <pthread.h>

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
// that no call is half done in the copy, and the child frees them.
void before_fork() {
    const int self = linux_kernel::current_thread_id();
    linux_thread::pair_lock.lock(self);
    linux_thread::table_lock.lock(self);
}

void after_fork_in_parent() {
    linux_thread::release(linux_thread::table_lock);
    linux_thread::release(linux_thread::pair_lock);
}

// The child is another process: the identifier the library kept is its
// parent's (the kernel has wiped it already where it can).
void after_fork_in_child() {
    linux_thread::relearn_process_id_in_child();
    linux_thread::table_lock.reset_in_child();
    linux_thread::pair_lock.reset_in_child();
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

// Linux identifiers name a thread exactly: no bits are ignored.
bool names_calling_thread(thread_id id) {
    return id == static_cast<thread_id>(linux_thread::calling_thread_id());
}

// The only place a pair operation asks the kernel who its caller is.
void lock_pair() {
    linux_thread::pair_lock.lock(linux_kernel::current_thread_id());
}

void unlock_pair() {
    linux_thread::settle_open();
    linux_thread::wake_unparked();
    linux_thread::release(linux_thread::pair_lock);
}

process_id current_process_id() {
    return static_cast<process_id>(linux_thread::own_process_id());
}

}  // namespace velmar::platform
