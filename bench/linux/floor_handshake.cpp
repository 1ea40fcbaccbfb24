#include "bench/linux/floor_handshake.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>

namespace velmar::bench {

namespace {

// Handlers that have arrived in this stop, and the bit that says the
// controller sleeps on the word, so that only then does a handler wake it.
std::atomic<std::uint32_t> acknowledgements{0};
constexpr std::uint32_t controller_sleeps = 1U << 31;
// Changed by every go; a handler waits until it differs from what it read
// on arrival.
std::atomic<std::uint32_t> go_word{0};
std::atomic<std::uint32_t> handlers_asleep{0};
pid_t process = 0;

constexpr auto spin_before_sleeping = std::chrono::microseconds(50);

int floor_signal() {
    return SIGRTMIN;
}

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
    syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futex_wake(std::atomic<std::uint32_t>& word, int count) {
    syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

void floor_handler(int /*signal*/) {
    const int saved_errno = errno;
    // Read before acknowledging: the go that ends this stop comes after both
    // acknowledgements, so it cannot be missed.
    const std::uint32_t arrival = go_word.load();
    if ((acknowledgements.fetch_add(1) & controller_sleeps) != 0) {
        futex_wake(acknowledgements, 1);
    }
    handlers_asleep.fetch_add(1);
    while (go_word.load() == arrival) {
        futex_wait(go_word, arrival);
    }
    handlers_asleep.fetch_sub(1);
    errno = saved_errno;
}

}  // namespace

bool install_floor_handler() {
    process = getpid();
    struct sigaction action {};
    action.sa_handler = floor_handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(floor_signal(), &action, nullptr) == 0;
}

floor_handshake::floor_handshake(std::array<pid_t, 2> threads) : threads_(threads) {}

void floor_handshake::stop() const {
    constexpr std::uint32_t everyone = 2;
    acknowledgements.store(0);
    for (const pid_t thread : threads_) {
        tgkill(process, thread, floor_signal());
    }
    const auto spin_until = std::chrono::steady_clock::now() + spin_before_sleeping;
    while ((acknowledgements.load() & ~controller_sleeps) < everyone) {
        if (std::chrono::steady_clock::now() < spin_until) {
            continue;
        }
        std::uint32_t seen = acknowledgements.load();
        if ((seen & ~controller_sleeps) < everyone &&
            acknowledgements.compare_exchange_strong(seen, seen | controller_sleeps)) {
            futex_wait(acknowledgements, seen | controller_sleeps);
        }
    }
}

void floor_handshake::go() {
    go_word.fetch_add(1);
    if (handlers_asleep.load() != 0) {
        futex_wake(go_word, INT_MAX);
    }
}

}  // namespace velmar::bench
