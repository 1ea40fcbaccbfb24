// The thread layer on Linux. The kernel has no call that suspends another
// thread, so a suspended thread is parked instead: a real-time signal sent to
// it runs a handler that waits on a futex until the thread is resumed (see
// thread_table.h). Handles are records of that table; the pair's lock is
// one that a parked thread can never hold (see owned_lock.h).
#include <cstdint>

#include "platform/linux/kernel_calls.h"
#include "platform/linux/owned_lock.h"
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

}  // namespace

// Linux has no access rights for a thread: a record serves every purpose, and
// a forked child's copy of it does nothing to its parent's threads.
thread_handle open_thread(thread_id id) {
    if (id == 0 || id > largest_thread_id) {
        return nullptr;
    }
    return linux_thread::open_record(static_cast<int>(id));
}

void suspend_thread(thread_handle thread) {
    if (thread != nullptr) {
        linux_thread::raise_suspend_count(record_of(thread));
    }
}

void resume_thread(thread_handle thread) {
    if (thread != nullptr) {
        linux_thread::lower_suspend_count(record_of(thread));
    }
}

// The park is waited for as it is asked, in suspend_thread.
void await_suspension(thread_handle /*thread*/) {}

void close_thread(thread_handle thread) {
    if (thread != nullptr) {
        linux_thread::close_record(record_of(thread));
    }
}

// Linux identifiers name a thread exactly: no bits are ignored.
bool names_calling_thread(thread_id id) {
    return id == static_cast<thread_id>(linux_kernel::current_thread_id());
}

void lock_pair() {
    linux_thread::pair_lock.lock();
}

void unlock_pair() {
    linux_thread::pair_lock.unlock();
}

process_id current_process_id() {
    return static_cast<process_id>(linux_kernel::current_process_id());
}

}  // namespace velmar::platform
