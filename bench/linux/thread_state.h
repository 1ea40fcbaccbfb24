// What the kernel says a thread of this process is doing, from
// /proc/self/task/TID: whether it sleeps, and in which system call on which
// address. That is how a benchmark sees a stopped thread wait, and a blocked
// one back in its own wait.
#ifndef VELMAR_BENCH_LINUX_THREAD_STATE_H
#define VELMAR_BENCH_LINUX_THREAD_STATE_H

#include <sys/types.h>

#include <cstdint>

namespace velmar::bench {

struct thread_state {
    bool read = false;      // false when /proc could not be read
    bool sleeping = false;  // in an interruptible sleep ('S')
    long system_call = -1;  // the call it is in, -1 when running in user space
    std::uintptr_t first_argument = 0;
};

thread_state state_of(pid_t tid);

}  // namespace velmar::bench

#endif  // VELMAR_BENCH_LINUX_THREAD_STATE_H
