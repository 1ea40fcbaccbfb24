/*
 * Runs a counting loop on a bare clone thread until a flag stops it, then waits on a futex word
 * for its exit.
 */
#include "raw_clone.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmar_linux {

raw_clone::raw_clone() : stack_(stack_bytes) {
    // CLONE_PARENT_SETTID fills the word before clone returns, so the destructor cannot take a
    // running thread for an ended one.
    constexpr unsigned long flags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND |
                                    CLONE_THREAD | CLONE_SYSVSEM | CLONE_PARENT_SETTID |
                                    CLONE_CHILD_CLEARTID;
    tid_ = clone(&raw_clone::run, stack_.data() + stack_.size(), static_cast<int>(flags), this,
                 &tid_word_, nullptr, &tid_word_);
}

raw_clone::~raw_clone() {
    stop_.store(true);
    // The kernel clears the word, and wakes it, as the thread ends.
    for (pid_t seen = tid_word_.load(); tid_ > 0 && seen != 0; seen = tid_word_.load()) {
        // Returns at once if the word no longer holds `seen`, so an exit just before the wait is
        // not missed.
        syscall(SYS_futex, &tid_word_, FUTEX_WAIT, seen, nullptr, nullptr, 0);
    }
}

int raw_clone::run(void* self) {
    auto* const thread = static_cast<raw_clone*>(self);
    while (!thread->stop_.load(std::memory_order_relaxed)) {
        thread->steps_.fetch_add(1, std::memory_order_relaxed);
    }
    return 0;
}

}  // namespace velmar_linux
