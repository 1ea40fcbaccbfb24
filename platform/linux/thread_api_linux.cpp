// The thread layer on Linux. The kernel has no call that suspends another
// thread, so a suspended thread is parked instead: a signal sent to it runs a
// handler that waits on a futex until the thread is resumed (see park.h).
// Handles are records of the thread table (see thread_table.h), which the
// pair lock guards (see pair_lock.h): every function here but
// current_process_id runs under it.

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/linux/fork_handlers.h"
#include "platform/linux/kernel_calls.h"
#include "platform/linux/pair_lock.h"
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

// Whether the record names a thread the host can still suspend: a forked
// child's copy of its parent's record does nothing.
bool usable(const thread_record* record) {
    return record != nullptr && linux_thread::owned_here(*record);
}

// Thread identifiers are positive and below 2^22 on Linux; larger values,
// which the conversion to a signed identifier would turn negative, name none.
constexpr thread_id largest_thread_id = 0x7FFFFFFF;

// fork() copies the lock as it is, and a thread of the parent holding it does
// not exist in the child. The thread that forks takes it first, so that no
// call is half done in the copy, and the child frees it. It waits for the
// lock with its signals open, as any caller does, so that a suspend holding
// the lock can park it, and holds them off once it has the lock until its
// parent or child handler, so that no handler calls the library in between,
// which no one would be left to answer. A handler that forks inside a call of
// its own thread finds the lock held by that call already: it takes nothing,
// and the child's copy of the call goes on by itself.
linux_kernel::signal_set mask_before_fork = 0;
bool fork_took_lock = false;

void before_fork() {
    const bool took = linux_thread::pair_lock::take();
    linux_kernel::signal_set before = 0;
    linux_kernel::change_signal_mask(SIG_BLOCK, linux_kernel::every_signal_but_the_c_librarys(),
                                     &before);
    // Written by the holder only, or by a thread whose call holds the lock.
    fork_took_lock = took;
    mask_before_fork = before;
}

// Read before the lock goes: the next thread to fork writes both once it
// holds it.
void after_fork_in_parent() {
    const linux_kernel::signal_set before = mask_before_fork;
    const bool took = fork_took_lock;
    fork_took_lock = false;
    linux_kernel::restore_signal_mask(before);
    if (took && linux_thread::pair_lock::release()) {
        linux_thread::park_put_off();
    }
}

// The child is another process: the identifier the library kept is its
// parent's (the kernel has wiped it already where it can).
void after_fork_in_child() {
    linux_thread::relearn_process_id_in_child();
    if (fork_took_lock) {
        fork_took_lock = false;
        linux_thread::pair_lock::reset_in_child();
    }
    linux_kernel::restore_signal_mask(mask_before_fork);
}

// At load rather than at a first call, which a host's signal handler may
// make: registering allocates.
__attribute__((constructor)) void handle_forks() {
    linux_thread::register_fork_handlers(before_fork, after_fork_in_parent, after_fork_in_child);
}

}  // namespace

// Linux has no access rights for a thread: a record serves every purpose.
thread_handle open_thread(thread_id id) {
    if (id == 0 || id > largest_thread_id) {
        return nullptr;
    }
    return linux_thread::open_record(static_cast<int>(id));
}

// Raising the count from zero asks the thread to park; await_suspension
// waits until it has, so that both threads of the pair are asked before
// either is waited for. A thread parked by its own call would never return
// to resume itself: the caller's count is raised, and nothing is asked of it.
void suspend_thread(thread_handle thread) {
    thread_record* const record = record_of(thread);
    if (usable(record) && record->suspend_count++ == 0 &&
        record->tid.load() != linux_thread::pair_lock::holder_thread_id()) {
        linux_thread::ask_to_park(*record);
    }
}

// Waits for every park asked and not yet waited for, the other thread's of
// the pair included, so that both are watched at once; the wait for the
// other then finds nothing left to wait for.
void await_suspension(thread_handle thread) {
    const thread_record* const record = record_of(thread);
    if (!usable(record) || record->awaited == 0) {
        return;
    }
    std::array<thread_record*, linux_thread::thread_table_capacity> asked{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < linux_thread::thread_table_capacity; ++i) {
        thread_record* const candidate = linux_thread::record_at(i);
        if (candidate->awaited != 0 && usable(candidate)) {
            asked[count++] = candidate;
        }
    }
    linux_thread::await_parks(std::span<thread_record* const>(asked.data(), count));
}

// Lowering the count to zero lets the thread run again; a count of zero
// stays as it is.
void resume_thread(thread_handle thread) {
    thread_record* const record = record_of(thread);
    if (usable(record) && record->suspend_count > 0 && --record->suspend_count == 0) {
        linux_thread::let_go(*record);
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
    const int self = linux_thread::pair_lock::held_by_caller()
                         ? linux_thread::pair_lock::holder_thread_id()
                         : linux_kernel::current_thread_id();
    if (thread != nullptr) {
        return record_of(thread)->tid.load() == self;
    }
    return id == static_cast<thread_id>(self);
}

bool lock_pair() {
    return linux_thread::pair_lock::take();
}

// The threads the operation let go are woken once the lock is let go; a park
// put off while it was held is taken after that.
void unlock_pair() {
    const linux_thread::let_go_list let_go = linux_thread::take_let_go();
    const bool park_put_off = linux_thread::pair_lock::release();
    linux_thread::wake_let_go(let_go);
    if (park_put_off) {
        linux_thread::park_put_off();
    }
}

process_id current_process_id() {
    return static_cast<process_id>(linux_thread::own_process_id());
}

}  // namespace velmar::platform
