#include "pair/thread_pair.h"

namespace velmar {

namespace {

void put_deferred_pair_in_place(thread_pair& pair);

// Holds the lock for one operation, unless the calling thread held it already
// (taken() is false then, and the operation must leave the pair alone). Before
// it lets go, it carries out what calls nested inside the operation deferred.
class pair_lock_guard {
  public:
    explicit pair_lock_guard(thread_pair& pair) : pair_(pair), taken_(platform::lock_pair()) {}
    ~pair_lock_guard() {
        if (!taken_) {
            return;
        }
        while (platform::unlock_pair()) {
            put_deferred_pair_in_place(pair_);
        }
    }
    [[nodiscard]] bool taken() const { return taken_; }

    pair_lock_guard(const pair_lock_guard&) = delete;
    pair_lock_guard& operator=(const pair_lock_guard&) = delete;
    pair_lock_guard(pair_lock_guard&&) = delete;
    pair_lock_guard& operator=(pair_lock_guard&&) = delete;

  private:
    thread_pair& pair_;
    bool taken_;
};

// pair_state is also read without the lock (see pair_state_now), so every
// access goes through an atomic reference; the lock still orders the changes.
void set_state(thread_pair& pair, std::int32_t state) {
    std::atomic_ref<std::int32_t>(pair.pair_state).store(state, std::memory_order_relaxed);
}

// A thread asked to suspend itself would never return to resume anything, so
// the caller is always spared.
bool suspend_unless_caller(platform::thread_handle thread, platform::thread_id id) {
    if (platform::names_calling_thread(thread, id)) {
        return false;
    }
    platform::suspend_thread(thread);
    return true;
}

// Replacing a pair releases the handles it held, so that a host opening pair
// after pair does not leak two handles each time. Closing a handle leaves its
// thread's suspend count as it is.
void replace_pair(thread_pair& pair, platform::thread_handle first_thread,
                  platform::thread_id first_id, platform::thread_handle second_thread,
                  platform::thread_id second_id) {
    const platform::thread_handle old_first = pair.first_thread;
    const platform::thread_handle old_second = pair.second_thread;
    pair.first_thread = first_thread;
    pair.second_thread = second_thread;
    pair.first_id = first_id;
    pair.second_id = second_id;
    pair.first_suspended = false;
    pair.second_suspended = false;
    set_state(pair, PAIR_OPEN);
    platform::close_thread(old_first);
    platform::close_thread(old_second);
}

void open_locked(thread_pair& pair, platform::thread_id first, platform::thread_id second) {
    // A thread that cannot be opened leaves a null handle; Open succeeds anyway.
    platform::thread_handle first_thread = platform::open_thread(first);
    platform::thread_handle second_thread = platform::open_thread(second);
    replace_pair(pair, first_thread, first, second_thread, second);
}

// Discard moves to PAIR_OPEN, not PAIR_NONE: hosts rely on Suspend and Resume
// being accepted (as no-ops on null handles) after a Discard.
void discard_locked(thread_pair& pair) {
    replace_pair(pair, nullptr, 0, nullptr, 0);
}

constexpr unsigned second_id_shift = 32;

// The handler's call runs on the holder's thread, between two instructions of
// the holder, or of another such handler: one atomic exchange leaves nothing
// half written for either, and the latest of several such calls is the one
// that stays, as it would be had they run one after another. Exchanges, not
// plain loads and stores, because a 64-bit load or store on 32-bit x86 goes
// through the x87 unit, whose state is the host's.
void defer_pair(thread_pair& pair, std::uint64_t wanted) {
    std::atomic_ref<std::uint64_t>(pair.deferred_pair).exchange(wanted, std::memory_order_relaxed);
    platform::defer_to_holder();
}

void put_deferred_pair_in_place(thread_pair& pair) {
    const std::uint64_t wanted =
        std::atomic_ref<std::uint64_t>(pair.deferred_pair).exchange(0, std::memory_order_relaxed);
    if (wanted == 0) {
        discard_locked(pair);
        return;
    }
    open_locked(pair, static_cast<platform::thread_id>(wanted),
                static_cast<platform::thread_id>(wanted >> second_id_shift));
}

}  // namespace

int pair_open(thread_pair& pair, platform::thread_id first, platform::thread_id second) {
    const pair_lock_guard guard(pair);
    if (!guard.taken()) {
        defer_pair(pair, (std::uint64_t{second} << second_id_shift) | first);
        return 1;
    }
    open_locked(pair, first, second);
    return 1;
}

int pair_discard(thread_pair& pair) {
    const pair_lock_guard guard(pair);
    if (!guard.taken()) {
        defer_pair(pair, 0);
        return 1;
    }
    discard_locked(pair);
    return 1;
}

int pair_suspend_taking_lock(thread_pair& pair) {
    const pair_lock_guard guard(pair);
    if (!guard.taken() || pair_state_now(pair) != PAIR_OPEN) {
        return 0;
    }
    pair.first_suspended = suspend_unless_caller(pair.first_thread, pair.first_id);
    pair.second_suspended = suspend_unless_caller(pair.second_thread, pair.second_id);
    // Both were told to stop before either is waited for; the call answers
    // once both have stopped. The spared caller is not waited for.
    if (pair.first_suspended) {
        platform::await_suspension(pair.first_thread);
    }
    if (pair.second_suspended) {
        platform::await_suspension(pair.second_thread);
    }
    set_state(pair, PAIR_SUSPENDED);
    return 1;
}

int pair_resume_taking_lock(thread_pair& pair) {
    const pair_lock_guard guard(pair);
    if (!guard.taken() || pair_state_now(pair) != PAIR_SUSPENDED) {
        return 0;
    }
    if (pair.first_suspended) {
        platform::resume_thread(pair.first_thread);
    }
    if (pair.second_suspended) {
        platform::resume_thread(pair.second_thread);
    }
    set_state(pair, PAIR_OPEN);
    return 1;
}

}  // namespace velmar
