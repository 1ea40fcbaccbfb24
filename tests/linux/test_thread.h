// Threads of the test process, as a host has them, and what /proc says about
// them: whether a thread is parked in the library (asleep on a futex word that
// lies inside libvelmar.so) or moving on.
#ifndef VELMAR_TESTS_LINUX_TEST_THREAD_H
#define VELMAR_TESTS_LINUX_TEST_THREAD_H

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace velmar_linux {

// Long enough for a loaded machine and a sanitizer's pace, short enough that
// a thread left parked by mistake fails the test instead of hanging it.
constexpr std::chrono::seconds hang_guard{10};

// Polls `condition` until it holds or the hang guard runs out.
bool eventually(const std::function<bool()>& condition);

// The set of that one signal.
sigset_t only_signal(int signal);

// The highest real-time signal that a signal sent to the calling thread
// arrives as, 0 when none does: SIGRTMAX under a kernel, lower under qemu-user,
// which has no host signal for its guest's last few. Where the library looks
// first, and where a host's signals of its own lie. Each is sent while blocked
// and taken back at once, so nothing handles it.
int highest_arriving_signal();

// The number procfs names the thread's /proc/self/task directory by: its
// identifier, unless this process runs in a pid namespace whose /proc is an
// outer namespace's (entered without mounting a procfs of its own), where
// procfs names each thread by its identifier out there. Every reading of a
// thread's files below goes through it.
pid_t procfs_name_of(pid_t tid);

// The system call a thread is in, from /proc/self/task/TID/syscall: its
// number and first argument, or number -1 when it runs in user space.
struct system_call {
    long number = -1;
    std::uintptr_t first_argument = 0;
};
system_call current_system_call(pid_t tid);

// The calls the tests wait to see a thread blocked in.
enum class blocking_call { futex_wait, pipe_read, nanosleep };

// How /proc reports a thread blocked in `call`: the number it shows, and what
// it adds to a futex word's address. Natively that is the call's own number
// and nothing; under a user-mode emulator (qemu-user) /proc shows the host's
// side, the host's number for the call the emulator makes and the host
// address of the word. Learned once per call from a thread of the test's own
// blocked in it.
struct system_call_view {
    long number = -1;
    std::uintptr_t address_offset = 0;
};
const system_call_view& view_of(blocking_call call);

// Whether the thread is blocked in `call` right now, as /proc shows it.
bool blocked_in(pid_t tid, blocking_call call);

// The one-letter scheduler state from /proc/self/task/TID/stat ('R', 'S',
// ...), or 0 once the thread has ended.
char scheduler_state(pid_t tid);

// The identifier of a thread of this process that has ended and is gone from
// /proc. Joining it is not enough: under qemu-user the join returns once the
// emulator has cleared the thread's identifier word, a moment before the
// kernel's thread behind it exits.
pid_t ended_thread_id();

// Whether an address holds one of the library's park words: it lies in the
// library's own memory.
using park_word_test = std::function<bool(std::uintptr_t)>;

// Whether a thread is asleep on a futex word of the library, the state of a
// parked thread.
bool is_parked(pid_t tid, const park_word_test& in_library);

class test_thread {
  public:
    using body = std::function<void(test_thread&)>;

    // Counts as fast as it can until stopped.
    static void spin(test_thread& self);
    // Takes a step every millisecond until stopped, asleep in between.
    static void idle(test_thread& self);

    // Returns once the thread runs and its identifier is known.
    explicit test_thread(park_word_test in_library, body work = spin);
    // Stops and joins the thread (bounded).
    ~test_thread();
    test_thread(const test_thread&) = delete;
    test_thread& operator=(const test_thread&) = delete;
    test_thread(test_thread&&) = delete;
    test_thread& operator=(test_thread&&) = delete;

    [[nodiscard]] pid_t tid() const { return tid_.load(); }
    // The identifier as a host passes it to Open.
    [[nodiscard]] double id_value() const { return static_cast<double>(tid()); }

    // The body's progress: it calls step() whenever it gets on.
    void step() { steps_.fetch_add(1, std::memory_order_relaxed); }
    [[nodiscard]] std::uint64_t steps() const { return steps_.load(); }
    [[nodiscard]] bool stop_requested() const { return stop_.load(std::memory_order_relaxed); }

    // Asleep on a futex word of the library, the state of a parked thread.
    [[nodiscard]] bool parked() const;
    // Bounded waits for the thread to park, or to take a step.
    [[nodiscard]] bool parks_eventually() const;
    [[nodiscard]] bool moves_eventually() const;

    // Asks the body to end and waits for it (bounded); false if it did not.
    bool finish();

    // For a thread that stays parked, by the test's design or by a fault:
    // nothing in the process can resume it, so it is left behind, and its
    // object must outlive it (the fixture never frees an abandoned thread).
    void abandon();
    [[nodiscard]] bool abandoned() const { return abandoned_; }

  private:
    park_word_test in_library_;
    std::atomic<pid_t> tid_{0};
    std::atomic<std::uint64_t> steps_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    bool abandoned_ = false;
    std::thread thread_;
};

// A thread that keeps `signal` blocked and, once told to, counts the signals
// pending for it by taking them: how a test sees how many park signals a
// thread that holds them off has collected.
struct pending_signal_count {
    int signal = 0;
    std::atomic<bool> blocked{false};  // set once the thread blocks the signal
    std::atomic<bool> count{false};    // the test's word to take them
    std::atomic<int> taken{-1};        // how many it took, once it has
};
// Steps until told to count, then takes what is pending and spins on.
test_thread::body blocks_then_counts_pending(const std::shared_ptr<pending_signal_count>& state);

}  // namespace velmar_linux

#endif  // VELMAR_TESTS_LINUX_TEST_THREAD_H
