#include "pair/thread_pair.h"

namespace velmar {

namespace {

// An Open or Discard that a signal handler made inside a call of its own
// thread, which held the lock: the pair it asked for, for the interrupted
// call to put in place (see pair_lock_guard). The first identifier in the low
// half, the second in the high half, 0 for a Discard. Such a call runs to
// its end between two instructions of the interrupted one, and only while
// its thread holds the lock, so only the holder's thread writes these;
// atomic references keep the compiler from tearing or caching them across
// the handler. The latest of several such
// calls is the one that stays, as it would be had they run one after another.
// Exchanges rather than plain loads and stores, because a 64-bit load or
// store on 32-bit x86 goes through the x87 unit, whose state is the host's.
std::uint64_t nested_pair = 0;
bool nested_pair_waiting = false;

void put_nested_pair_in_place(thread_pair& pair);

bool nested_pair_asked() {
    return std::atomic_ref<bool>(nested_pair_waiting).load(std::memory_order_relaxed);
}

// Holds the lock for one operation, unless the calling thread held it already
// (taken() is false then, and the operation must leave the pair alone). It
// puts in place what calls nested inside the operation asked for before it
// lets go, and looks again once it has: a handler that runs while the lock is
// let go may still have found it held.
class pair_lock_guard {
  public:
    explicit pair_lock_guard(thread_pair& pair) : pair_(pair), taken_(platform::lock_pair()) {}
    ~pair_lock_guard() {
        if (!taken_) {
            return;
        }
        for (;;) {
            while (nested_pair_asked()) {
                put_nested_pair_in_place(pair_);
            }
            platform::unlock_pair();
            if (!nested_pair_asked() || !platform::lock_pair()) {
                return;
            }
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
// after pair does not leak two handles each time. They are released before
// the new threads are opened, so that a platform with a fixed number of
// handles has the replaced pair's to give. Closing a handle leaves its
// thread's suspend count as it is.
void release_pair(thread_pair& pair) {
    platform::close_thread(pair.first_thread);
    platform::close_thread(pair.second_thread);
    pair.first_thread = nullptr;
    pair.second_thread = nullptr;
}

void hold_pair(thread_pair& pair, platform::thread_handle first_thread,
               platform::thread_id first_id, platform::thread_handle second_thread,
               platform::thread_id second_id) {
    pair.first_thread = first_thread;
    pair.second_thread = second_thread;
    pair.first_id = first_id;
    pair.second_id = second_id;
    pair.first_suspended = false;
    pair.second_suspended = false;
    set_state(pair, PAIR_OPEN);
}

void open_locked(thread_pair& pair, platform::thread_id first, platform::thread_id second) {
    release_pair(pair);
    // A thread that cannot be opened leaves a null handle; Open succeeds anyway.
    platform::thread_handle first_thread = platform::open_thread(first);
    platform::thread_handle second_thread = platform::open_thread(second);
    hold_pair(pair, first_thread, first, second_thread, second);
}

// Discard moves to PAIR_OPEN, not PAIR_NONE: hosts rely on Suspend and Resume
// being accepted (as no-ops on null handles) after a Discard.
void discard_locked(thread_pair& pair) {
    release_pair(pair);
    hold_pair(pair, nullptr, 0, nullptr, 0);
}

constexpr unsigned second_id_shift = 32;

void ask_for_nested_pair(std::uint64_t wanted) {
    std::atomic_ref<std::uint64_t>(nested_pair).exchange(wanted, std::memory_order_relaxed);
    std::atomic_ref<bool>(nested_pair_waiting).store(true, std::memory_order_relaxed);
}

void put_nested_pair_in_place(thread_pair& pair) {
    std::atomic_ref<bool>(nested_pair_waiting).store(false, std::memory_order_relaxed);
    const std::uint64_t wanted =
        std::atomic_ref<std::uint64_t>(nested_pair).exchange(0, std::memory_order_relaxed);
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
        ask_for_nested_pair((std::uint64_t{second} << second_id_shift) | first);
        return 1;
    }
    open_locked(pair, first, second);
    return 1;
}

int pair_discard(thread_pair& pair) {
    const pair_lock_guard guard(pair);
    if (!guard.taken()) {
        ask_for_nested_pair(0);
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
