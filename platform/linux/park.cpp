#include "platform/linux/park.h"

#include <pthread.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/linux/kernel_calls.h"
#include "platform/linux/process_identity.h"
#include "platform/linux/thread_table.h"

namespace velmar::platform::linux_thread {

namespace {

// Written once, under the thread table's lock.
std::atomic<int> chosen_signal{0};
// The number procfs shows the chosen signal as in a thread's pending mask:
// the signal's own under a kernel, the host signal it is mapped onto under a
// user-mode emulator; 0 when procfs did not show it, so cannot tell.
std::atomic<int> chosen_signal_shown_as{0};

// How long a wait watches for the park before it sleeps until woken, and the
// longest sleep between two looks at the thread.
constexpr int park_spin_us = 50;
constexpr int longest_look_ms = 16;

// A park signal's value: the record's slot in the low bits, its occupant
// above them.
constexpr unsigned occupant_shift = 32;
constexpr std::uint64_t slot_mask = 0xFFFFFFFFU;

// The one description of a park signal: queued by this process, naming the
// record by its slot and occupant.
siginfo_t park_info(int signal, const thread_record& record) {
    siginfo_t info{};
    info.si_signo = signal;
    info.si_code = SI_QUEUE;
    info.si_pid = own_process_id();
    const std::uint64_t value = (std::uint64_t{record.occupant.load()} << occupant_shift) |
                                static_cast<std::uint32_t>(index_of(record));
    info.si_value = std::bit_cast<sigval>(value);
    return info;
}

// Whether a park word asks the given occupant to park.
bool asked_of(std::uint32_t word, std::uint32_t occupant) {
    return park_of_occupant(word, occupant) && park_state(word) == park_requested;
}

// Equal for equal pointers, which is all the comparison with it relies on.
std::uint32_t thread_pointer_digest(pthread_t thread) {
    const auto pointer = static_cast<std::uint64_t>(thread);
    return static_cast<std::uint32_t>(pointer ^ (pointer >> 32U));
}

constexpr unsigned parked_word_shift = 32;

// 3. In the thread, from the handler.
void park_if_requested(std::uint64_t value) {
    thread_record* const record = record_at(static_cast<int>(value & slot_mask));
    const auto occupant = static_cast<std::uint32_t>(value >> occupant_shift);
    if (record == nullptr || record->occupant.load() != occupant) {
        return;  // a signal left from a slot's earlier thread
    }
    // The signal went to the slot's occupant and no one else (see
    // thread_anchor.h): this thread is the record's.
    // Cleared before the park word is read; ask_to_park reads it after writing
    // the word: either this sees the request, or a new signal goes out.
    record->signal_queued.store(false);
    std::uint32_t seen = record->park.load();
    if (!asked_of(seen, occupant)) {
        return;  // resumed before it could park, or a signal left from earlier
    }
    // Inner lock first: its release comes first.
    if (table_lock.put_off_park_if_held() || pair_lock.put_off_park_if_held()) {
        return;
    }
    // It goes to sleep at once, so a parked thread costs no processor time.
    // The exchange fails where the suspend marks the word as it goes to sleep.
    std::uint32_t parked = 0;
    do {
        if (!asked_of(seen, occupant)) {
            return;
        }
        parked = park_word(seen, park_parked) | park_sleeper;
        // Before the park itself, so that a wait that sees the park sees this.
        record->parked_as.store((std::uint64_t{parked & ~park_sleeper} << parked_word_shift) |
                                    thread_pointer_digest(pthread_self()),
                                std::memory_order_relaxed);
    } while (!record->park.compare_exchange_weak(seen, parked));
    if ((seen & park_sleeper) != 0) {
        linux_kernel::futex_wake_all(record->park);  // the suspend gave up watching
    }
    while (record->park.load() == parked) {
        linux_kernel::futex_wait(record->park, parked, nullptr);
    }
}

// Only signals this process queued count; one that another process sent, or
// that the host raised with kill, passes through without effect. The handler
// preserves errno, whose value the interrupted code may be about to read.
void park_handler(int /*signal*/, siginfo_t* info, void* /*context*/) {
    const int saved_errno = errno;
    if (info != nullptr && info->si_code == SI_QUEUE &&
        info->si_pid == own_process_id_in_handler()) {
        park_if_requested(std::bit_cast<std::uint64_t>(info->si_value));
    }
    errno = saved_errno;
}

struct sigaction park_action() {
    struct sigaction ours {};
    ours.sa_sigaction = park_handler;
    ours.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    // glibc leaves its own internal signals out of a filled set, so that
    // set-ID calls and cancellation still reach a parked thread.
    sigfillset(&ours.sa_mask);
    return ours;
}

// 1.
// The number procfs shows `signal` as: the one bit that appeared in the
// calling thread's pending mask once the signal was pending for it, its own
// if that is among them, or 0 when none or several did.
int shown_as(int signal, std::uint64_t before, std::uint64_t after) {
    const std::uint64_t appeared = after & ~before;
    if ((appeared & (std::uint64_t{1} << static_cast<unsigned>(signal - 1))) != 0) {
        return signal;
    }
    if (appeared == 0 || (appeared & (appeared - 1)) != 0) {
        return 0;
    }
    return __builtin_ctzll(appeared) + 1;
}

// Whether a signal sent to the calling thread arrives as this signal. The
// kernel delivers every real-time signal, but a user-mode emulator (qemu-user)
// maps its guest's signals onto the host's and, lacking host signals for the
// last few, accepts a handler for them that no signal ever reaches. Sent while
// blocked and taken back at once, so no handler runs; while it is pending,
// `shown` learns how procfs shows it.
bool arrives(int signal, int& shown) {
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigset_t before{};
    if (sigprocmask(SIG_BLOCK, &only, &before) != 0) {
        return false;
    }
    // One already pending is the host's own, and stays where it is.
    sigset_t pending{};
    bool arrived = false;
    const int saved_errno = errno;
    std::uint64_t mask_before = 0;
    const bool procfs_before = own_pending_mask(mask_before);
    if (linux_kernel::pending_signals(pending) && sigismember(&pending, signal) == 0 &&
        linux_kernel::signal_own_thread(own_process_id(), linux_kernel::current_thread_id(), signal,
                                        nullptr)) {
        std::uint64_t mask_after = 0;
        const bool procfs_after = own_pending_mask(mask_after);
        arrived = linux_kernel::take_pending_signal(only) == signal;
        shown = procfs_before && procfs_after ? shown_as(signal, mask_before, mask_after) : 0;
    }
    errno = saved_errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return arrived;
}

bool take_if_free(int signal, int& shown) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) {
        return false;
    }
    const struct sigaction ours = park_action();
    struct sigaction before {};
    if (sigaction(signal, &ours, &before) != 0) {
        return false;
    }
    if (before.sa_handler != SIG_DFL || !arrives(signal, shown)) {
        // The host installed a handler in the meantime, and keeps it; or the
        // signal never comes.
        sigaction(signal, &before, nullptr);
        return false;
    }
    return true;
}

send_result send_park_signal(thread_record& record, int signal) {
    record.signal_queued.store(true);
    siginfo_t info = park_info(signal, record);
    const send_result sent = send_to_anchor(record.anchor, record.tid.load(), info);
    if (sent != send_result::sent) {
        record.signal_queued.store(false);
    }
    return sent;
}

pending_answer park_signal_pending_for(const thread_record& record) {
    const int shown = chosen_signal_shown_as.load();
    if (shown == 0) {
        return pending_answer::unknown;
    }
    return signal_pending_for(record.anchor, record.tid.load(), shown);
}

// Whether the park asked is still on its way: neither taken nor withdrawn.
bool still_requested(const thread_record& record, std::uint32_t requested) {
    return (record.park.load() & ~park_sleeper) == requested;
}

void withdraw(thread_record& record, std::uint32_t requested) {
    std::uint32_t seen = record.park.load();
    while ((seen & ~park_sleeper) == requested &&
           !record.park.compare_exchange_weak(seen, park_word(requested, park_idle))) {
    }
}

// A running thread parks within microseconds: watching for that a little
// while costs less than being woken (with another round through the
// scheduler) once it has. All the threads asked are watched at once, after
// every pause, so that the suspend returns as soon as the last has parked;
// the clock is read only now and then.
void watch_briefly(std::span<thread_record* const> asked) {
    constexpr unsigned pauses_per_clock_look = 32;
    const timespec spin_deadline = linux_kernel::monotonic_after_microseconds(park_spin_us);
    for (unsigned pauses = 1;; ++pauses) {
        bool waiting = false;
        for (const thread_record* record : asked) {
            waiting = waiting || still_requested(*record, record->awaited);
        }
        if (!waiting ||
            (pauses % pauses_per_clock_look == 0 && linux_kernel::reached(spin_deadline))) {
            return;
        }
        linux_kernel::spin_pause();
    }
}

// One look at a thread that has not parked in the time it was given: false
// once there is no more point in waiting for it.
bool look_at(thread_record& record, std::uint32_t requested, int signal) {
    if (!anchor_alive(record.anchor)) {
        withdraw(record, requested);  // it ended, and no one is left to park
        record.signal_queued.store(false);
        return false;
    }
    if (park_signal_pending_for(record) == pending_answer::not_pending &&
        still_requested(record, requested)) {
        // Taken without the handler running, or never queued (the queue was
        // full): nothing is on its way.
        send_park_signal(record, signal);
    }
    return true;
}

// The first of the threads asked that has not parked yet, or null.
thread_record* first_waited_for(std::span<thread_record* const> asked) {
    for (thread_record* record : asked) {
        if (record->awaited != 0 && still_requested(*record, record->awaited)) {
            return record;
        }
    }
    return nullptr;
}

// Sleeps until every thread asked has parked, until `deadline` at most: on
// the word of one at a time, marked so that its handler wakes the suspend.
// Each time a sleep ends with that thread not parked yet, every thread still
// waited for is looked at.
void sleep_until_parked(std::span<thread_record* const> asked, int signal,
                        const timespec& deadline) {
    int look_ms = 1;
    for (thread_record* record = first_waited_for(asked);
         record != nullptr && !linux_kernel::reached(deadline); record = first_waited_for(asked)) {
        const std::uint32_t requested = record->awaited;
        std::uint32_t seen = requested;
        record->park.compare_exchange_strong(seen, requested | park_sleeper);
        const timespec look =
            linux_kernel::earlier(linux_kernel::monotonic_after(look_ms), deadline);
        linux_kernel::futex_wait(record->park, requested | park_sleeper, &look);
        if (!still_requested(*record, requested)) {
            continue;  // parked: on to the next
        }
        for (thread_record* other : asked) {
            if (other->awaited != 0 && still_requested(*other, other->awaited) &&
                !look_at(*other, other->awaited, signal)) {
                other->awaited = 0;
            }
        }
        look_ms = look_ms < longest_look_ms ? look_ms * 2 : longest_look_ms;
    }
    // Given up on: a thread that parks later wakes no one.
    for (thread_record* record : asked) {
        std::uint32_t seen = record->awaited | park_sleeper;
        if (record->awaited != 0) {
            record->park.compare_exchange_strong(seen, record->awaited);
        }
    }
}

// Parked threads let go inside a pair operation, to be woken once it has let
// go of the lock. Only the holder of the pair lock touches them.
thread_record* first_unparked = nullptr;
thread_record* second_unparked = nullptr;

void wake_if_owed(thread_record* first, thread_record* second) {
    const bool first_owed = first != nullptr && first->wake_owed.exchange(false);
    const bool second_owed = second != nullptr && second->wake_owed.exchange(false);
    if (first_owed && second_owed) {
        linux_kernel::futex_wake_both(first->park, second->park);
    } else if (first_owed) {
        linux_kernel::futex_wake_all(first->park);
    } else if (second_owed) {
        linux_kernel::futex_wake_all(second->park);
    }
}

void wake_parked(thread_record& record) {
    if (!pair_lock.held_by_caller()) {
        linux_kernel::futex_wake_all(record.park);
        return;
    }
    record.wake_owed.store(true);
    if (second_unparked != nullptr) {
        wake_if_owed(first_unparked, second_unparked);
        first_unparked = nullptr;
        second_unparked = nullptr;
    }
    (first_unparked == nullptr ? first_unparked : second_unparked) = &record;
}

// The handler found the park asked and the lock held; the thread may hold the
// other lock still, or have been resumed meanwhile, which the handler looks
// at afresh.
void park_put_off_self() {
    const int self = linux_kernel::current_thread_id();
    const int signal = chosen_signal.load();
    for (std::size_t i = 0; i < thread_table_slots && signal != 0; ++i) {
        thread_record* const record = record_at(static_cast<int>(i));
        if (record->tid.load() == self && park_state(record->park.load()) == park_requested) {
            record->signal_queued.store(true);
            siginfo_t info = park_info(signal, *record);
            const int saved_errno = errno;
            linux_kernel::signal_own_thread(own_process_id(), self, signal, &info);
            errno = saved_errno;
            return;
        }
    }
}

}  // namespace

int park_signal() {
    if (chosen_signal.load() == 0) {
        for (int signal = SIGRTMAX; signal >= SIGRTMIN; --signal) {
            int shown = 0;
            if (take_if_free(signal, shown)) {
                chosen_signal_shown_as.store(shown);
                chosen_signal.store(signal);
                break;
            }
        }
    }
    return chosen_signal.load();
}

// 2.
void ask_to_park(thread_record& record) {
    const int signal = park_signal();
    if (signal == 0) {
        return;
    }
    const std::uint32_t requested = park_next(record.park.load(), park_requested);
    record.park.store(requested);
    record.awaited = requested;
    // Still asleep from the park before, which the last resume let go.
    wake_owed_now(record);
    if (!record.signal_queued.load()) {
        if (send_park_signal(record, signal) == send_result::thread_ended) {
            withdraw(record, requested);
            record.awaited = 0;
        }
    }
}

// 4.
void await_parks(std::span<thread_record* const> asked) {
    const int signal = chosen_signal.load();
    if (signal != 0) {
        watch_briefly(asked);
        sleep_until_parked(asked, signal, linux_kernel::monotonic_after(park_wait_limit_ms));
    }
    for (thread_record* record : asked) {
        record->awaited = 0;
        const std::uint32_t word = record->park.load();
        if (park_state(word) == park_parked) {
            record->seen_parked = word & ~park_sleeper;
        }
        // A procfs anchor was checked just before the signal went out. Had its
        // thread ended in between and a new thread of this process been given
        // its identifier, the new thread would be the one parked (or about to
        // be): it goes free at once.
        if (signal != 0 && !anchor_signals_exactly(record->anchor) &&
            !anchor_alive(record->anchor)) {
            unpark(*record);
        }
    }
}

// 5.
void unpark(thread_record& record) {
    const std::uint32_t before = record.park.exchange(park_word(record.park.load(), park_idle));
    if (park_state(before) == park_parked && (before & park_sleeper) != 0) {
        wake_parked(record);
    }
    record.awaited = 0;
}

void wake_owed_now(thread_record& record) {
    if (record.wake_owed.exchange(false)) {
        linux_kernel::futex_wake_all(record.park);
    }
}

bool parked_with_another_thread_pointer(const thread_record& record) {
    const std::uint64_t parked = record.parked_as.load(std::memory_order_relaxed);
    // A handler of the slot's earlier thread, or of an earlier park, wrote
    // another word than the park the wait saw.
    return record.seen_parked != 0 &&
           static_cast<std::uint32_t>(parked >> parked_word_shift) == record.seen_parked &&
           static_cast<std::uint32_t>(parked) != thread_pointer_digest(pthread_self());
}

void take_back_signal(thread_record& record) {
    const int signal = chosen_signal.load();
    if (signal == 0 || !record.signal_queued.load()) {
        return;
    }
    switch (park_signal_pending_for(record)) {
        case pending_answer::not_pending:
            record.signal_queued.store(false);
            return;
        case pending_answer::unknown:
            return;
        case pending_answer::pending:
            break;
    }
    // Only one call reaches into another thread's queue: ignoring a signal
    // discards it wherever it is pending. The handler goes back at once, and
    // the threads whose signals went with it, that still have a park asked,
    // are sent theirs again.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    const struct sigaction ours = park_action();
    sigaction(signal, &ignore, nullptr);
    sigaction(signal, &ours, nullptr);
    record.signal_queued.store(false);
    for (std::size_t i = 0; i < thread_table_slots; ++i) {
        thread_record* const other = record_at(static_cast<int>(i));
        if (other == &record || other->owner != record.owner || !other->signal_queued.load()) {
            continue;  // a forked child's copy of a parent's record included
        }
        other->signal_queued.store(false);
        if (park_state(other->park.load()) == park_requested) {
            send_park_signal(*other, signal);
        }
    }
}

bool release(owned_lock& lock) {
    switch (lock.unlock()) {
        case owned_lock::unlocked::kept_for_deferred_work:
            return false;
        case owned_lock::unlocked::released:
            return true;
        case owned_lock::unlocked::released_park_put_off:
            break;
    }
    park_put_off_self();
    return true;
}

bool release_pair_lock() {
    // Taken while the lock is still held: the next holder has lists of its own.
    thread_record* const first = std::exchange(first_unparked, nullptr);
    thread_record* const second = std::exchange(second_unparked, nullptr);
    const owned_lock::unlocked how = pair_lock.unlock();
    if (how == owned_lock::unlocked::kept_for_deferred_work) {
        first_unparked = first;
        second_unparked = second;
        return false;
    }
    wake_if_owed(first, second);
    // Parked only once the threads it let go run again.
    if (how == owned_lock::unlocked::released_park_put_off) {
        park_put_off_self();
    }
    return true;
}

}  // namespace velmar::platform::linux_thread
