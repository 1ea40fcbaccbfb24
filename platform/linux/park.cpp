#include "platform/linux/park.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/linux/kernel_calls.h"
#include "platform/linux/pair_lock.h"
#include "platform/linux/process_identity.h"
#include "platform/linux/thread_anchor.h"

namespace velmar::platform::linux_thread {

namespace {

namespace word = park_word;

// Written once, under the pair lock.
std::atomic<int> chosen_signal{0};
// The number procfs shows the chosen signal as in a thread's pending mask:
// the signal's own under a kernel, the host signal it is mapped onto under a
// user-mode emulator; 0 when procfs did not show it, so cannot tell.
std::atomic<int> chosen_signal_shown_as{0};

// 1. Choosing the signal.

void park_handler(int signal, siginfo_t* info, void* context);

struct sigaction park_action() {
    struct sigaction ours {};
    ours.sa_sigaction = park_handler;
    ours.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    // Without glibc's own signals, so that set-ID calls and cancellation
    // still reach a parked thread.
    ours.sa_mask = linux_kernel::as_sigset(linux_kernel::every_signal_but_the_c_librarys());
    return ours;
}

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
// kernel delivers every signal, but a user-mode emulator (qemu-user) maps its
// guest's signals onto the host's and, lacking host signals for the last few
// real-time ones, accepts a handler for them that no signal ever reaches.
// Sent while blocked and taken back at once, so no handler runs; while it is
// pending, `shown` learns how procfs shows it.
bool arrives(int signal, int& shown) {
    const linux_kernel::signal_set only = linux_kernel::only_signal(signal);
    linux_kernel::signal_set before = 0;
    if (!linux_kernel::change_signal_mask(SIG_BLOCK, only, &before)) {
        return false;
    }
    // One already pending is the host's own, and stays where it is.
    linux_kernel::signal_set pending = 0;
    bool arrived = false;
    const int saved_errno = errno;
    std::uint64_t mask_before = 0;
    const bool procfs_before = own_pending_mask(mask_before);
    if (linux_kernel::pending_signals(pending) && (pending & only) == 0 &&
        linux_kernel::signal_own_thread(own_process_id(), linux_kernel::current_thread_id(), signal,
                                        nullptr)) {
        std::uint64_t mask_after = 0;
        const bool procfs_after = own_pending_mask(mask_after);
        arrived = linux_kernel::take_pending_signal(only) == signal;
        shown = procfs_before && procfs_after ? shown_as(signal, mask_before, mask_after) : 0;
    }
    errno = saved_errno;
    linux_kernel::restore_signal_mask(before);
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

// 2. Sending it.

// A park signal's value: the record's slot in the low bits, its occupant
// above them.
constexpr unsigned occupant_shift = 32;
constexpr std::uint64_t slot_mask = 0xFFFFFFFFU;

siginfo_t park_info(int signal, const thread_record& record) {
    siginfo_t info{};
    info.si_signo = signal;
    info.si_code = SI_QUEUE;
    info.si_pid = own_process_id();
    const std::uint64_t value =
        (std::uint64_t{word::occupant(record.park.load())} << occupant_shift) | index_of(record);
    info.si_value = std::bit_cast<sigval>(value);
    return info;
}

void clear_signal_sent(thread_record& record, std::uint32_t occupant) {
    std::uint32_t seen = record.park.load();
    while (word::occupant(seen) == occupant && (seen & word::signal_sent) != 0 &&
           !record.park.compare_exchange_weak(seen, seen & ~word::signal_sent)) {
    }
}

// Sends the signal for the record's current request, unless one sent before
// may still be on its way or the request is no longer waiting (the thread
// has parked since it was looked at): the flag is set and the word tested in
// one step, against a handler clearing it or parking. False once the thread
// is seen to have ended.
bool send_park_signal(thread_record& record, int signal) {
    std::uint32_t before = record.park.load();
    do {
        if ((before & word::signal_sent) != 0 || word::state(before) != word::requested) {
            return true;
        }
    } while (!record.park.compare_exchange_weak(before, before | word::signal_sent));
    siginfo_t info = park_info(signal, record);
    const send_result sent = send_to_anchor(record.anchor, info);
    if (sent != send_result::sent) {
        clear_signal_sent(record, word::occupant(before));
    }
    return sent != send_result::thread_ended;
}

// 3. The handler.

bool asked_of(std::uint32_t seen, std::uint32_t occupant) {
    return word::occupant(seen) == occupant && word::state(seen) == word::requested;
}

bool still_parked(std::uint32_t now, std::uint32_t parked) {
    return word::state(now) == word::parked && word::request_of(now) == word::request_of(parked);
}

// In the thread: parks it on the record's word until the request it finds is
// withdrawn.
void park_in(thread_record& record, std::uint32_t occupant) {
    // Cleared before the request is read; ask_to_park sets it as it writes
    // the request: either this sees the request, or a new signal goes out.
    clear_signal_sent(record, occupant);
    std::uint32_t seen = record.park.load();
    if (!asked_of(seen, occupant) || pair_lock::put_off_park_if_held()) {
        return;
    }
    // It goes to sleep at once, so a parked thread costs no processor time.
    // The exchange fails where the suspend marks the word as it goes to sleep.
    std::uint32_t parked = 0;
    do {
        if (!asked_of(seen, occupant)) {
            return;
        }
        parked = word::with_state(seen, word::parked) | word::sleeper;
    } while (!record.park.compare_exchange_weak(seen, parked));
    if ((seen & word::sleeper) != 0) {
        linux_kernel::futex_wake_all(record.park);  // the suspend gave up watching
    }
    // Parked until the resume lets go of this request. The word's flags may
    // change meanwhile (a signal flagged as on its way, say), which is no
    // reason to run.
    for (std::uint32_t now = parked; still_parked(now, parked); now = record.park.load()) {
        linux_kernel::futex_wait(record.park, now, nullptr);
    }
}

// The record a signal's value names, when it names one of this occupant.
// Only this process sends signals with a value, each to the identifier of
// the occupant it names.
thread_record* record_of_value(std::uint64_t value, std::uint32_t& occupant) {
    thread_record* const record = record_at(static_cast<std::size_t>(value & slot_mask));
    occupant = static_cast<std::uint32_t>(value >> occupant_shift);
    if (record == nullptr || word::occupant(record->park.load()) != occupant) {
        return nullptr;  // a signal left from a slot's earlier thread
    }
    return record;
}

// The record of the calling thread, for a signal that came without its value:
// from a host, or from the library where the kernel kept no value.
thread_record* record_of_this_thread(std::uint32_t& occupant) {
    const int self = linux_kernel::current_thread_id();
    const int process = own_process_id_in_handler();
    thread_record* found = nullptr;
    for (std::size_t i = 0; i < thread_table_capacity; ++i) {
        thread_record* const record = record_at(i);
        if (record->tid.load() != self || record->owner.load() != process) {
            continue;
        }
        // Beside the thread's record there may be one left by an ended thread
        // that had its identifier; that one has no park asked.
        if (found == nullptr || word::state(record->park.load()) == word::requested) {
            found = record;
        }
    }
    if (found != nullptr) {
        occupant = word::occupant(found->park.load());
    }
    return found;
}

// The handler preserves errno, whose value the interrupted code may be about
// to read.
void park_handler(int /*signal*/, siginfo_t* info, void* /*context*/) {
    const int saved_errno = errno;
    std::uint32_t occupant = 0;
    thread_record* record =
        info != nullptr && info->si_code == SI_QUEUE && info->si_pid == own_process_id_in_handler()
            ? record_of_value(std::bit_cast<std::uint64_t>(info->si_value), occupant)
            : nullptr;
    // Without a value of this process's, or with one of an earlier occupant:
    // a signal left from an earlier pair serves the thread's park now, which
    // no signal of its own was sent for (see ask_to_park).
    if (record == nullptr) {
        record = record_of_this_thread(occupant);
    }
    if (record != nullptr) {
        park_in(*record, occupant);
    }
    errno = saved_errno;
}

// 4. Waiting for the parks.

// How long a wait watches for the park before it sleeps until woken, and the
// longest sleep between two looks at the thread.
constexpr int park_spin_us = 50;
constexpr int longest_look_ms = 16;

// Whether the park asked is still on its way: neither taken nor withdrawn.
bool still_requested(const thread_record& record, std::uint32_t requested) {
    return word::request_of(record.park.load()) == word::request_of(requested) &&
           word::state(record.park.load()) == word::requested;
}

bool waited_for(const thread_record& record) {
    return record.awaited != 0 && still_requested(record, record.awaited);
}

void withdraw(thread_record& record) {
    std::uint32_t seen = record.park.load();
    while (still_requested(record, record.awaited) &&
           !record.park.compare_exchange_weak(seen, word::with_state(seen, word::idle))) {
    }
    record.awaited = 0;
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
            waiting = waiting || waited_for(*record);
        }
        if (!waiting ||
            (pauses % pauses_per_clock_look == 0 && linux_kernel::reached(spin_deadline))) {
            return;
        }
        linux_kernel::spin_pause();
    }
}

pending_answer park_signal_pending_for(const thread_record& record) {
    const int shown = chosen_signal_shown_as.load();
    if (shown == 0) {
        return pending_answer::unknown;
    }
    return signal_pending_for(record.anchor, shown);
}

// One look at a thread that has not parked in the time it was given: false
// once there is no more point in waiting for it.
bool look_at(thread_record& record, int signal) {
    if (!anchor_alive(record.anchor)) {
        withdraw(record);  // it ended, and no one is left to park
        return false;
    }
    if (park_signal_pending_for(record) == pending_answer::not_pending && waited_for(record)) {
        // Taken without the handler running, or never sent: nothing is on
        // its way.
        clear_signal_sent(record, word::occupant(record.awaited));
        // Looked at again once it is sent, as in await_parks.
        if (!send_park_signal(record, signal) || !anchor_holds_identifier(record.anchor)) {
            let_go(record);
            return false;
        }
    }
    return true;
}

thread_record* first_waited_for(std::span<thread_record* const> asked) {
    for (thread_record* record : asked) {
        if (waited_for(*record)) {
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
        std::uint32_t seen = record->park.load();
        const std::uint32_t marked = seen | word::sleeper;
        if (!still_requested(*record, record->awaited) ||
            !record->park.compare_exchange_strong(seen, marked)) {
            continue;  // parked, or the signal flag moved: look again
        }
        const timespec look =
            linux_kernel::earlier(linux_kernel::monotonic_after(look_ms), deadline);
        linux_kernel::futex_wait(record->park, marked, &look);
        if (!waited_for(*record)) {
            continue;  // parked: on to the next
        }
        for (thread_record* other : asked) {
            if (waited_for(*other)) {
                static_cast<void>(look_at(*other, signal));
            }
        }
        look_ms = look_ms < longest_look_ms ? look_ms * 2 : longest_look_ms;
    }
    // Given up on: a thread that parks later wakes no one.
    for (thread_record* record : asked) {
        std::uint32_t seen = record->park.load();
        while ((seen & word::sleeper) != 0 && word::state(seen) == word::requested &&
               !record->park.compare_exchange_weak(seen, seen & ~word::sleeper)) {
        }
    }
}

// 5. Letting go.

// Wakes those of the two that are still owed their wake-up, with one call for
// two.
void wake_owed(thread_record* first, thread_record* second) {
    const auto owed = [](thread_record* record) {
        return record != nullptr &&
               (record->park.fetch_and(~word::wake_owed) & word::wake_owed) != 0;
    };
    const bool first_owed = owed(first);
    const bool second_owed = owed(second);
    if (first_owed && second_owed) {
        linux_kernel::futex_wake_both(first->park, second->park);
    } else if (first_owed || second_owed) {
        linux_kernel::futex_wake_all((first_owed ? first : second)->park);
    }
}

// The parked threads the holder has let go, to be woken once it has let go
// of the lock. Only the holder touches them.
thread_record* first_let_go = nullptr;
thread_record* second_let_go = nullptr;

}  // namespace

int park_signal() {
    if (chosen_signal.load() == 0) {
        int shown = 0;
        if (take_if_free(SIGURG, shown)) {
            chosen_signal_shown_as.store(shown);
            chosen_signal.store(SIGURG);
            return SIGURG;
        }
        for (int signal = SIGRTMAX; signal >= SIGRTMIN; --signal) {
            if (take_if_free(signal, shown)) {
                chosen_signal_shown_as.store(shown);
                chosen_signal.store(signal);
                break;
            }
        }
    }
    return chosen_signal.load();
}

void ask_to_park(thread_record& record) {
    const int signal = park_signal();
    if (signal == 0) {
        return;
    }
    // Still asleep from the park before, which the last resume let go: it
    // must be awake to take the new one.
    wake_owed(&record, nullptr);
    // The signal flag stays as it is: a signal still on its way serves.
    std::uint32_t seen = record.park.load();
    std::uint32_t requested = 0;
    do {
        requested = word::next(seen, word::requested);
    } while (!record.park.compare_exchange_weak(seen, requested));
    record.awaited = requested;
    if (!std::exchange(record.asked_before, true) && signal != SIGURG &&
        park_signal_pending_for(record) == pending_answer::pending) {
        // The kernel queues every real-time signal sent, one after another:
        // a thread that holds the signal off, pair after pair, would gather
        // one for each new occupant. One left from an earlier pair serves.
        record.park.fetch_or(word::signal_sent);
    }
    if (!send_park_signal(record, signal)) {
        withdraw(record);
    }
}

// The calling thread's own record, found as the handler finds it for a
// signal that came without its value.
void park_put_off() {
    const int signal = chosen_signal.load();
    std::uint32_t occupant = 0;
    thread_record* const record = signal != 0 ? record_of_this_thread(occupant) : nullptr;
    if (record != nullptr && word::state(record->park.load()) == word::requested) {
        const int saved_errno = errno;
        send_park_signal(*record, signal);
        errno = saved_errno;
    }
}

void await_parks(std::span<thread_record* const> asked) {
    const int signal = chosen_signal.load();
    if (signal != 0) {
        // The signals went to the threads' identifiers. A thread that still
        // lives now held its identifier when its signal went out, so the
        // signal is its own; otherwise the kernel may have given the number
        // to a new thread, which is let go before it has been held for more
        // than a moment. Asked while the threads take their signals, which
        // is time the suspend would spend waiting. The first look takes the
        // descriptor's number as it stands; only where it sees no live thread
        // is the number checked to be the anchor's own before the thread is
        // taken as ended.
        for (thread_record* record : asked) {
            if (!anchor_seen_alive(record->anchor) && !anchor_holds_identifier(record->anchor)) {
                let_go(*record);
            }
        }
        watch_briefly(asked);
        sleep_until_parked(asked, signal, linux_kernel::monotonic_after(park_wait_limit_ms));
    }
    for (thread_record* record : asked) {
        record->awaited = 0;
    }
}

void let_go(thread_record& record) {
    std::uint32_t seen = record.park.load();
    std::uint32_t idle = 0;
    do {
        idle = word::with_state(seen, word::idle);
        if (word::state(seen) == word::parked && (seen & word::sleeper) != 0) {
            idle |= word::wake_owed;
        }
    } while (!record.park.compare_exchange_weak(seen, idle));
    record.awaited = 0;
    if ((idle & word::wake_owed) == 0) {
        return;
    }
    if (second_let_go != nullptr) {
        wake_owed(std::exchange(first_let_go, nullptr), std::exchange(second_let_go, nullptr));
    }
    (first_let_go == nullptr ? first_let_go : second_let_go) = &record;
}

let_go_list take_let_go() {
    return {std::exchange(first_let_go, nullptr), std::exchange(second_let_go, nullptr)};
}

void wake_let_go(const let_go_list& list) {
    wake_owed(list.first, list.second);
}

}  // namespace velmar::platform::linux_thread
