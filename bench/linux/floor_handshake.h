// The floor of the Linux round trip: the least one program can write to stop
// two of its own threads, know that both are stopped when the call returns,
// and let them go again. The signal goes to both threads before any wait; the
// controller spins on an acknowledgement counter for up to about 50 us before
// it sleeps on it; each handler adds one to the counter and waits on one
// shared "go" word; letting go changes that word and makes one wake-up call,
// and only when a handler sleeps on it.
#ifndef VELMAR_BENCH_LINUX_FLOOR_HANDSHAKE_H
#define VELMAR_BENCH_LINUX_FLOOR_HANDSHAKE_H

#include <sys/types.h>

#include <array>

namespace velmar::bench {

// Installs the handler, for a real-time signal that nothing else in the
// program uses (the lowest one: the library takes the highest free one).
// False when it could not be installed.
bool install_floor_handler();

// One controller at a time: a host with several serialises them itself.
class floor_handshake {
  public:
    explicit floor_handshake(std::array<pid_t, 2> threads);

    // Returns once both threads run the handler and wait for the go.
    void stop() const;
    // Lets both go, without waiting for them to run. The threads are the
    // ones that the last stop stopped: the handlers wait on one shared word.
    static void go();

  private:
    std::array<pid_t, 2> threads_;
};

}  // namespace velmar::bench

#endif  // VELMAR_BENCH_LINUX_FLOOR_HANDSHAKE_H
