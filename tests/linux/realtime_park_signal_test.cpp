// Where the host holds SIGURG, the library parks with a real-time signal,
// which the kernel queues anew for every send, where it keeps one standard
// signal pending at most. A thread that holds the park signal off must still
// collect one at most, however often it is suspended: a signal sent per
// suspend would fill the host's queue. The choice of signal is made at the
// library's first use, so the test needs a process of its own (CTest gives
// it one).
#include <atomic>
#include <csignal>
#include <memory>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace velmar_linux {
namespace {

using realtime_park_signal_test = host_test;

void host_handler(int /*signal*/) {}

TEST_F(realtime_park_signal_test, AThreadHoldingTheSignalOffCollectsOneAtMost) {
    if (velmar.park_signal() != 0) {
        GTEST_SKIP() << "the library chose its signal before this test: it needs a process of "
                        "its own (CTest gives it one)";
    }
    struct sigaction host {};
    host.sa_handler = host_handler;
    ASSERT_EQ(sigaction(SIGURG, &host, nullptr), 0);
    const int signal = park_signal_in_use();
    ASSERT_GE(signal, SIGRTMIN) << "the library took no real-time signal";

    auto pending = std::make_shared<pending_signal_count>();
    pending->signal = signal;
    const test_thread& blocking = start_thread(blocks_then_counts_pending(pending));
    ASSERT_TRUE(eventually([&] { return pending->blocked.load(); }));
    ASSERT_EQ(velmar.open(blocking.id_value(), 0.0), 1.0);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(velmar.suspend(), 1.0);
        EXPECT_FALSE(blocking.parked()) << "round " << round;
        ASSERT_EQ(velmar.resume(), 1.0);
    }
    pending->count.store(true);
    ASSERT_TRUE(eventually([&] { return pending->taken.load() >= 0; }));
    EXPECT_EQ(pending->taken.load(), 1);
}

}  // namespace
}  // namespace velmar_linux
