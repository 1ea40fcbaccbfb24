// The floor of the round trip: the least a host can write to stop two of its
// threads and know they are stopped, and to let them go again. A signal sent
// to each thread runs a handler that reports on a futex word and waits on it
// until released.
#ifndef VELMAR_BENCH_LINUX_PARK_HANDSHAKE_H
#define VELMAR_BENCH_LINUX_PARK_HANDSHAKE_H

#include <sys/types.h>

#include <atomic>
#include <cstdint>

namespace velmar::bench {

// One per thread that can be parked, living as long as the thread.
struct park_slot {
    std::atomic<std::uint32_t> word{0};  // running, asked to park, parked
    pid_t tid = 0;
};

// Installs the handler, for a real-time signal that nothing else in the
// program uses (the lowest one: the library takes the highest free one).
// False when it could not be installed.
bool install_park_handler();

// Makes `slot` the calling thread's own, for the handler to find.
void adopt_park_slot(park_slot& slot);

// Returns once the thread is parked in the handler.
void park(park_slot& slot);
// Lets the thread go, without waiting for it to run.
void unpark(park_slot& slot);

}  // namespace velmar::bench

#endif  // VELMAR_BENCH_LINUX_PARK_HANDSHAKE_H
