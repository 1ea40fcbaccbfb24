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
#include <string>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace velmar_linux {
namespace {

void host_handler(int /*signal*/) {}

struct holding_case {
    const char* name;
    // Whether each round opens a new pair of the thread, in which the
    // library knows nothing of the signals sent for the pair before.
    bool new_pair_each_round;
};

void PrintTo(const holding_case& c, std::ostream* out) {
    *out << c.name;
}

// The host claims SIGURG before the library's first use, which then takes a
// real-time signal.
class realtime_park_signal_test : public host_test,
                                  public ::testing::WithParamInterface<holding_case> {
  protected:
    void SetUp() override {
        host_test::SetUp();
        if (velmar.park_signal() != 0) {
            GTEST_SKIP() << "the library chose its signal before this test: it needs a process "
                            "of its own (CTest gives it one)";
        }
        struct sigaction host {};
        host.sa_handler = host_handler;
        ASSERT_EQ(sigaction(SIGURG, &host, nullptr), 0);
        signal_ = park_signal_in_use();
        ASSERT_GE(signal_, SIGRTMIN) << "the library took no real-time signal";
    }

    int signal_ = 0;
};

TEST_P(realtime_park_signal_test, AThreadHoldingTheSignalOffCollectsOneAtMost) {
    const int signal = signal_;

    auto pending = std::make_shared<pending_signal_count>();
    pending->signal = signal;
    const test_thread& blocking = start_thread(blocks_then_counts_pending(pending));
    ASSERT_TRUE(eventually([&] { return pending->blocked.load(); }));
    ASSERT_EQ(velmar.open(blocking.id_value(), 0.0), 1.0);
    for (int round = 0; round < 3; ++round) {
        if (GetParam().new_pair_each_round && round > 0) {
            ASSERT_EQ(velmar.discard(), 1.0);
            ASSERT_EQ(velmar.open(blocking.id_value(), 0.0), 1.0);
        }
        ASSERT_EQ(velmar.suspend(), 1.0);
        EXPECT_FALSE(blocking.parked()) << "round " << round;
        ASSERT_EQ(velmar.resume(), 1.0);
    }
    pending->count.store(true);
    ASSERT_TRUE(eventually([&] { return pending->taken.load() >= 0; }));
    EXPECT_EQ(pending->taken.load(), 1);
}

// The signal left from an earlier pair is the one that parks the thread in
// the pair it is in now, once the thread lets it in.
TEST_P(realtime_park_signal_test, ASignalLeftFromAnEarlierPairParksTheThreadInItsPairNow) {
    const int signal = signal_;

    auto blocked = std::make_shared<std::atomic<bool>>(false);
    auto unblock = std::make_shared<std::atomic<bool>>(false);
    const test_thread& holding = start_thread([signal, blocked, unblock](test_thread& self) {
        const sigset_t only = only_signal(signal);
        pthread_sigmask(SIG_BLOCK, &only, nullptr);
        blocked->store(true);
        while (!unblock->load()) {
            self.step();
        }
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        test_thread::spin(self);
    });
    ASSERT_TRUE(eventually([&] { return blocked->load(); }));
    ASSERT_EQ(velmar.open(holding.id_value(), 0.0), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    ASSERT_EQ(velmar.resume(), 1.0);
    if (GetParam().new_pair_each_round) {
        ASSERT_EQ(velmar.discard(), 1.0);
        ASSERT_EQ(velmar.open(holding.id_value(), 0.0), 1.0);
    }
    ASSERT_EQ(velmar.suspend(), 1.0);
    unblock->store(true);
    EXPECT_TRUE(holding.parks_eventually()) << "the signal it let in parked it nowhere";
    ASSERT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(holding.moves_eventually());
}

INSTANTIATE_TEST_SUITE_P(holding, realtime_park_signal_test,
                         ::testing::Values(holding_case{"one_pair", false},
                                           holding_case{"a_new_pair_each_round", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar_linux
