// Hosts where a park signal cannot be queued with its value: a system call
// filter that refuses the calls carrying one (pidfd_send_signal and
// rt_tgsigqueueinfo) but lets tgkill through, or a limit of no queued signals
// at all (RLIMIT_SIGPENDING 0). The library sends the signal bare where it
// can, and the kernel keeps one pending instance of a standard signal beyond
// the limit, so SIGURG still parks the pair. A host that has claimed SIGURG
// leaves the library a real-time signal, which the limit refuses: nothing can
// be parked then, and Suspend answers 1.0 with the threads running, as it does
// whenever its threads cannot be stopped. Each case changes the process for
// good, so CTest runs each in a process of its own.
#include <sys/resource.h>
#include <sys/syscall.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "seccomp_filter.h"

namespace velmar_linux {
namespace {

enum class refusal { filter, no_queued_signals };

struct queue_case {
    const char* name;
    refusal refused;
    bool host_claims_sigurg;
    bool parks;
};

void PrintTo(const queue_case& c, std::ostream* out) {
    *out << c.name;
}

void host_handler(int /*signal*/) {}

class queue_refused_test : public host_test, public ::testing::WithParamInterface<queue_case> {};

TEST_P(queue_refused_test, SuspendParksWhereABareSignalArrives) {
    const queue_case& c = GetParam();
    if (velmar.park_signal() != 0) {
        GTEST_SKIP() << "the library chose its signal before this test: it needs a process of "
                        "its own (CTest gives it one)";
    }
    if (c.refused == refusal::filter) {
        if (const std::string why = why_filters_unavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    if (c.host_claims_sigurg) {
        struct sigaction action {};
        action.sa_handler = host_handler;
        ASSERT_EQ(sigaction(SIGURG, &action, nullptr), 0);
    }
    const test_thread& a = start_thread();
    const test_thread& b = start_thread();
    ASSERT_EQ(velmar.open(a.id_value(), b.id_value()), 1.0);
    // The library takes its signal at its first suspend, before the host
    // comes to refuse it anything. Both threads park and run again, so that
    // no signal of this round is still on its way once the host refuses:
    // one that is would serve the next suspend.
    ASSERT_EQ(velmar.suspend(), 1.0);
    ASSERT_TRUE(a.parks_eventually());
    ASSERT_TRUE(b.parks_eventually());
    ASSERT_EQ(velmar.resume(), 1.0);
    ASSERT_TRUE(a.moves_eventually());
    ASSERT_TRUE(b.moves_eventually());
    const int taken = velmar.park_signal();
    ASSERT_EQ(taken, c.host_claims_sigurg ? highest_arriving_signal() : SIGURG);
    switch (c.refused) {
        case refusal::filter:
            ASSERT_TRUE(install_for_process(
                refusing_calls({SYS_pidfd_send_signal, SYS_rt_tgsigqueueinfo}, EPERM)))
                << errno;
            break;
        case refusal::no_queued_signals: {
            rlimit limit{};
            ASSERT_EQ(getrlimit(RLIMIT_SIGPENDING, &limit), 0);
            limit.rlim_cur = 0;
            ASSERT_EQ(setrlimit(RLIMIT_SIGPENDING, &limit), 0) << errno;
            break;
        }
    }
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(velmar.suspend(), 1.0);
        if (c.parks) {
            const std::uint64_t a_steps = a.steps();
            const std::uint64_t b_steps = b.steps();
            ASSERT_TRUE(a.parks_eventually()) << "round " << round;
            ASSERT_TRUE(b.parks_eventually()) << "round " << round;
            EXPECT_EQ(a.steps(), a_steps) << "round " << round;
            EXPECT_EQ(b.steps(), b_steps) << "round " << round;
        } else {
            EXPECT_TRUE(a.moves_eventually()) << "round " << round;
            EXPECT_TRUE(b.moves_eventually()) << "round " << round;
        }
        ASSERT_EQ(velmar.resume(), 1.0);
        ASSERT_TRUE(a.moves_eventually());
        ASSERT_TRUE(b.moves_eventually());
    }
}

INSTANTIATE_TEST_SUITE_P(
    host, queue_refused_test,
    ::testing::Values(queue_case{"filter", refusal::filter, false, true},
                      queue_case{"no_queued_signals", refusal::no_queued_signals, false, true},
                      queue_case{"filter_real_time_signal", refusal::filter, true, true},
                      queue_case{"no_queued_real_time_signals", refusal::no_queued_signals, true,
                                 false}),
    [](const ::testing::TestParamInfo<queue_case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar_linux
