// A main thread that has called pthread_exit while the process goes on: the
// kernel keeps it as a zombie until the last thread ends, which a pidfd of it
// and a signal sent to it, by identifier or through a pidfd, take without
// complaint. The library must see it as ended: no handle for it at Open, and
// its record reclaimed once no handle names it.
//
// Every process has one main thread, so the tests run in a thread of their
// own, which main starts before it waits for the test's word to exit; CTest
// runs each test in a process of its own.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "platform/linux/thread_table.h"

namespace velmar_linux {
namespace {

constexpr auto table_capacity =
    static_cast<int>(velmar::platform::linux_thread::thread_table_capacity);

// The test's words to the main thread, and its answer.
std::atomic<int> signal_to_block{0};
std::atomic<bool> signal_blocked{false};
std::atomic<bool> exit_requested{false};

void main_thread_waits_for_its_exit() {
    while (!exit_requested.load()) {
        if (const int signal = signal_to_block.load(); signal != 0 && !signal_blocked.load()) {
            const sigset_t only = only_signal(signal);
            pthread_sigmask(SIG_BLOCK, &only, nullptr);
            signal_blocked.store(true);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pthread_exit(nullptr);
}

pid_t main_thread() {
    return getpid();
}

// Whether this run still has its main thread: a run of several tests in one
// process ends it in the first.
bool main_thread_running() {
    return !exit_requested.load();
}

// Ends the main thread, which stays a zombie from then on.
bool end_main_thread() {
    exit_requested.store(true);
    return eventually([] { return scheduler_state(main_thread()) == 'Z'; });
}

struct exit_case {
    const char* name;
    // Whether a replaced pair left the main thread suspended before it
    // exited: it held the park signal off, so it never parked.
    bool suspended_before_exit;
};

void PrintTo(const exit_case& c, std::ostream* out) {
    *out << c.name;
}

class exited_main_thread_test : public host_test, public ::testing::WithParamInterface<exit_case> {
  protected:
    // Every slot of the table but one, each held by a thread a replaced pair
    // left parked: the last is free, or the main thread's from before.
    void fill_table_but_one() {
        constexpr int filled = table_capacity - 1;
        for (int slot = 0; slot < filled; slot += 2) {
            test_thread& first = start_thread();
            test_thread* second = slot + 1 < filled ? &start_thread() : nullptr;
            ASSERT_EQ(velmar.open(first.id_value(), second != nullptr ? second->id_value() : 0.0),
                      1.0);
            ASSERT_EQ(velmar.suspend(), 1.0);
            ASSERT_TRUE(first.parks_eventually()) << "slot " << slot;
            first.abandon();
            if (second != nullptr) {
                ASSERT_TRUE(second->parks_eventually()) << "slot " << slot + 1;
                second->abandon();
            }
        }
    }
};

// With the table full but for one slot, or full with the main thread's
// record in the last, a pair of the exited main thread and a thread that
// runs: the running thread must get that slot.
TEST_P(exited_main_thread_test, TakesNoSlotFromAThreadThatRuns) {
    if (!main_thread_running() || !loaded_fresh()) {
        GTEST_SKIP() << "an earlier test of this process used the library or ended the main "
                        "thread: it needs a process of its own (CTest gives it one)";
    }
    const int signal = park_signal_in_use();
    ASSERT_NE(signal, 0);
    const auto main_id = static_cast<double>(main_thread());
    if (GetParam().suspended_before_exit) {
        signal_to_block.store(signal);
        ASSERT_TRUE(eventually([] { return signal_blocked.load(); }));
        ASSERT_EQ(velmar.open(main_id, 0.0), 1.0);
        ASSERT_EQ(velmar.suspend(), 1.0);
        ASSERT_EQ(velmar.discard(), 1.0);
    }
    ASSERT_TRUE(end_main_thread());
    fill_table_but_one();

    const test_thread& newcomer = start_thread();
    ASSERT_EQ(velmar.open(main_id, newcomer.id_value()), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(newcomer.parks_eventually())
        << "no slot for it: the exited main thread took the last one or kept its own";
    ASSERT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(newcomer.moves_eventually());
}

INSTANTIATE_TEST_SUITE_P(main_thread, exited_main_thread_test,
                         ::testing::Values(exit_case{"unknown_to_the_library", false},
                                           exit_case{"left_suspended", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar_linux

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    // The process ends when the tests have run, whether the main thread has
    // exited by then or not.
    std::thread([] {
        const int failed = RUN_ALL_TESTS();
        (void)std::fflush(stdout);
        _exit(failed);
    }).detach();
    velmar_linux::main_thread_waits_for_its_exit();
}
