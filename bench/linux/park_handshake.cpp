/*
 * Stops a thread with a signal and a futex on its slot's word: park sets asked, the handler
 * answers parked and waits, unpark sets running. install_park_handler and, on the target thread,
 * adopt_park_slot have to come before park.
 */
#include "bench/linux/park_handshake.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

namespace velmar::bench {

namespace {

constexpr std::uint32_t running = 0;
constexpr std::uint32_t asked = 1;
constexpr std::uint32_t parked = 2;

thread_local park_slot* own_slot = nullptr;
pid_t process = 0;

int park_signal() {
    return SIGRTMIN;
}

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
    syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futex_wake(std::atomic<std::uint32_t>& word) {
    syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void park_handler(int /*signal*/) {
    park_slot* const slot = own_slot;
    std::uint32_t expected = asked;
    // Only a pending request parks the thread; a stray signal leaves the word alone.
    if (slot == nullptr || !slot->word.compare_exchange_strong(expected, parked)) {
        return;
    }
    futex_wake(slot->word);
    while (slot->word.load() == parked) {
        futex_wait(slot->word, parked);
    }
}

}  // namespace

bool install_park_handler() {
    process = getpid();
    struct sigaction action {};
    action.sa_handler = park_handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(park_signal(), &action, nullptr) == 0;
}

void adopt_park_slot(park_slot& slot) {
    slot.tid = gettid();
    own_slot = &slot;
}

void park(park_slot& slot) {
    // Set before the signal, since the handler returns unless it finds asked.
    slot.word.store(asked);
    tgkill(process, slot.tid, park_signal());
    // If the handler parks first, the futex wait returns at once instead of sleeping.
    for (std::uint32_t now = slot.word.load(); now == asked; now = slot.word.load()) {
        futex_wait(slot.word, asked);
    }
}

void unpark(park_slot& slot) {
    slot.word.store(running);
    futex_wake(slot.word);
}

}  // namespace velmar::bench
