// When velmar_suspend returns, the threads of the pair have stopped, not merely
// been asked to: a counter that a thread of the pair drives, read at once and
// again after a spell of reads, stands still.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "platform_fixture.h"
#include "tests/support/suspend_only_security.h"
#include "tests/support/waiting_thread.h"

namespace velmar_behaviour {
namespace {

using counter = std::atomic<std::uint64_t>;

// Whether the counter keeps the value it has now through a spell of reads and
// a yield, long enough for a thread that still ran to move it.
bool stands_still(const counter& count) {
    const std::uint64_t first = count.load();
    constexpr int reads = 20000;
    for (int read = 0; read < reads; ++read) {
        if (count.load() != first) {
            return false;
        }
    }
    SwitchToThread();
    return count.load() == first;
}

// Whether the counter moves on from the value it has now, within the hang guard.
bool moves_on(const counter& count) {
    const std::uint64_t first = count.load();
    const DWORD start = GetTickCount();
    while (count.load() == first) {
        if (GetTickCount() - start > hang_guard_ms) {
            return false;
        }
        Sleep(0);
    }
    return true;
}

// Only its own thread writes a counter, so a plain increment keeps up with it.
void step(counter& count) {
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

class synchronous_suspend_test : public behaviour_test {
  protected:
    // The threads spin until the test is over, so they are told to end
    // before the fixture joins them; what they write outlives the test body.
    void TearDown() override {
        done_.store(true);
        behaviour_test::TearDown();
    }

    const worker& start_spinning(counter& count) {
        return start_worker([this, &count] {
            while (!done_.load(std::memory_order_relaxed)) {
                step(count);
            }
        });
    }

    std::atomic<bool> done_{false};
    counter first_count_{0};
    counter second_count_{0};
};

// Both threads are running flat out when each round suspends them; a
// suspension that answered before a thread stopped would let the thread move
// its counter afterwards in some round. (Under Wine a thread that runs takes
// the request within the time the reply to SuspendThread takes to arrive, so
// there the wait itself shows in the test after this one.)
TEST_F(synchronous_suspend_test, SpinningThreadsHaveStoppedWhenSuspendReturns) {
    const worker& first = start_spinning(first_count_);
    const worker& second = start_spinning(second_count_);
    ASSERT_EQ(velmar.open(first.id_value(), second.id_value()), 1.0);

    constexpr int rounds = 1000;
    for (int round = 0; round < rounds; ++round) {
        ASSERT_TRUE(moves_on(first_count_) && moves_on(second_count_))
            << "round " << round << ": a thread does not run";
        ASSERT_EQ(velmar.suspend(), 1.0);
        const bool first_stopped = stands_still(first_count_);
        const bool second_stopped = stands_still(second_count_);
        ASSERT_TRUE(first_stopped && second_stopped)
            << "round " << round << ": velmar_suspend returned while the "
            << (first_stopped ? "second" : "first") << " thread still ran";
        ASSERT_EQ(velmar.resume(), 1.0);
    }
}

// Under Wine a suspension reaches a thread as a signal, taken in a handler of
// Wine's own in which the thread waits until resumed; SuspendThread returns
// once the signal is sent. A thread that holds every signal blocked (through
// the Linux system call itself, which Windows code under Wine can make) keeps
// running until it lets them through: so it shows, every time, whether
// velmar_suspend waited for the thread to stop or only asked it to.
class held_off_suspend_test : public synchronous_suspend_test {
  protected:
    void SetUp() override {
        synchronous_suspend_test::SetUp();
        if (!under_wine_on_linux()) {
            GTEST_SKIP() << "needs Wine on Linux, where a thread can hold a suspension off "
                            "by blocking signals; Windows offers a program no such thread";
        }
    }

    // Spins; when asked, holds every signal blocked until let go, or until a
    // spell of steps has passed since a signal (the suspension's) came to
    // wait for it, then spins on.
    const worker& start_holding_off() {
        return start_worker([this] {
            while (!done_.load(std::memory_order_relaxed)) {
                if (hold_asked_.exchange(false)) {
                    hold_off();
                }
                step(held_count_);
            }
        });
    }

    // Returns once the thread holds the signals blocked; false when it does
    // not do so within the hang guard.
    bool ask_to_hold_off() {
        let_go_.store(false);
        hold_asked_.store(true);
        const DWORD start = GetTickCount();
        while (!holding_.load()) {
            if (GetTickCount() - start > hang_guard_ms) {
                return false;
            }
            Sleep(0);
        }
        return true;
    }

    counter held_count_{0};
    std::atomic<bool> holding_{false};
    std::atomic<bool> let_go_{false};

  private:
    static bool under_wine_on_linux() {
        using host_version_fn = void(CDECL*)(const char**, const char**);
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, "wine_get_host_version") : nullptr;
        if (found == nullptr) {
            return false;
        }
        const char* system = nullptr;
        const char* release = nullptr;
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
        reinterpret_cast<host_version_fn>(reinterpret_cast<void (*)()>(found))(&system, &release);
        return system != nullptr && std::strcmp(system, "Linux") == 0;
    }

    // Linux's rt_sigprocmask on a kernel signal set of 64 bits; returns the
    // mask from before.
    static std::uint64_t set_signal_mask(int how, std::uint64_t mask) {
        std::uint64_t previous = 0;
        long result = 0;
#if defined(__x86_64__)
        register long set_size __asm__("r10") = sizeof mask;
        __asm__ volatile("syscall"
                         : "=a"(result)
                         : "0"(14L), "D"(static_cast<long>(how)), "S"(&mask), "d"(&previous),
                           "r"(set_size)
                         : "rcx", "r11", "memory");
#elif defined(__i386__)
        __asm__ volatile("int $0x80"
                         : "=a"(result)
                         : "0"(175L), "b"(how), "c"(&mask), "d"(&previous),
                           "S"(static_cast<long>(sizeof mask))
                         : "memory");
#elif defined(__aarch64__)
        // Windows' long is 32 bits; the registers are 64.
        register std::int64_t number __asm__("x8") = 135;
        register std::int64_t x0 __asm__("x0") = how;
        register const std::uint64_t* x1 __asm__("x1") = &mask;
        register std::uint64_t* x2 __asm__("x2") = &previous;
        register std::int64_t x3 __asm__("x3") = sizeof mask;
        __asm__ volatile("svc #0" : "+r"(x0) : "r"(number), "r"(x1), "r"(x2), "r"(x3) : "memory");
        result = static_cast<long>(x0);
#else
#error "x86 and aarch64 only"
#endif
        (void)result;
        return previous;
    }

    // Linux's rt_sigpending: whether a signal waits for the calling thread.
    static bool signal_pending() {
        std::uint64_t pending = 0;
        long result = 0;
#if defined(__x86_64__)
        __asm__ volatile("syscall"
                         : "=a"(result)
                         : "0"(127L), "D"(&pending), "S"(static_cast<long>(sizeof pending))
                         : "rcx", "r11", "memory");
#elif defined(__i386__)
        __asm__ volatile("int $0x80"
                         : "=a"(result)
                         : "0"(176L), "b"(&pending), "c"(static_cast<long>(sizeof pending))
                         : "memory");
#elif defined(__aarch64__)
        register std::int64_t number __asm__("x8") = 136;
        register std::uint64_t* x0_pending __asm__("x0") = &pending;
        register std::int64_t x1 __asm__("x1") = sizeof pending;
        __asm__ volatile("svc #0" : "+r"(x0_pending) : "r"(number), "r"(x1) : "memory");
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
        result = static_cast<long>(reinterpret_cast<std::int64_t>(x0_pending));
#else
#error "x86 and aarch64 only"
#endif
        return result == 0 && pending != 0;
    }

    void hold_off() {
        constexpr int block = 0;
        constexpr int replace = 2;
        // Long enough for the reply to SuspendThread, sent with the signal,
        // to reach the test.
        constexpr std::uint64_t steps_once_signalled = 5'000'000;
        const std::uint64_t previous = set_signal_mask(block, ~std::uint64_t{0});
        holding_.store(true);
        while (!signal_pending() && !let_go_.load() && !done_.load()) {
            step(held_count_);
        }
        const std::uint64_t until = held_count_.load() + steps_once_signalled;
        while (held_count_.load(std::memory_order_relaxed) < until && !let_go_.load()) {
            step(held_count_);
        }
        holding_.store(false);
        set_signal_mask(replace, previous);
    }

    std::atomic<bool> hold_asked_{false};
};

TEST_F(held_off_suspend_test, ThreadThatHoldsTheSuspensionOffHasStoppedWhenSuspendReturns) {
    const worker& held = start_holding_off();
    const worker& other = start_spinning(second_count_);
    ASSERT_EQ(velmar.open(held.id_value(), other.id_value()), 1.0);

    constexpr int rounds = 3;
    for (int round = 0; round < rounds; ++round) {
        ASSERT_TRUE(ask_to_hold_off()) << "round " << round << ": the thread does not hold off";
        ASSERT_EQ(velmar.suspend(), 1.0);
        const bool returned_while_held = holding_.load();
        let_go_.store(true);
        ASSERT_FALSE(returned_while_held)
            << "round " << round << ": velmar_suspend returned while the thread still ran";
        ASSERT_TRUE(stands_still(held_count_)) << "round " << round;
        ASSERT_TRUE(stands_still(second_count_)) << "round " << round;
        ASSERT_EQ(velmar.resume(), 1.0);
        ASSERT_TRUE(moves_on(held_count_)) << "round " << round;
    }
}

// A thread whose security withholds its context from others is still
// suspended and resumed through the library, without the wait; the other
// thread of the pair is waited for as ever.
TEST_F(synchronous_suspend_test, ThreadThatWithholdsItsContextIsSuspendedAndResumed) {
    velmar_tests::suspend_only_security security;
    ASSERT_TRUE(security.made()) << GetLastError();
    const velmar_tests::waiting_thread withholding(security.attributes());
    ASSERT_TRUE(withholding.started());
    const worker& other = start_spinning(second_count_);

    ASSERT_EQ(velmar.open(static_cast<double>(withholding.id()), other.id_value()), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    EXPECT_EQ(withholding.suspend_count(), 1U);
    EXPECT_TRUE(stands_still(second_count_));
    ASSERT_EQ(velmar.resume(), 1.0);
    EXPECT_EQ(withholding.suspend_count(), 0U);
    EXPECT_TRUE(moves_on(second_count_));
}

}  // namespace
}  // namespace velmar_behaviour
