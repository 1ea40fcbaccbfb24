// The signal the library parks threads with: SIGURG, whose default action
// is to ignore it, or a real-time signal where the host has claimed SIGURG;
// taken only where the host has left the default disposition, and visible to
// the host.

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace velmar_linux {
namespace {

std::atomic<int> host_handler_calls{0};

void host_handler(int /*signal*/) {
    host_handler_calls.fetch_add(1);
}

struct disposition {
    int signal;
    void (*handler)(int);
};

class park_signal_test : public host_test {
  protected:
    // Installs the host's dispositions before the library's first use; false
    // when the library has chosen its signal before this test already.
    bool install_first(const std::vector<disposition>& dispositions) {
        if (velmar.park_signal() != 0) {
            return false;
        }
        install(dispositions);
        return true;
    }

    static void install(const std::vector<disposition>& dispositions) {
        for (const disposition& d : dispositions) {
            struct sigaction action {};
            action.sa_handler = d.handler;
            ASSERT_EQ(sigaction(d.signal, &action, nullptr), 0);
        }
    }

    static void expect_unchanged(const std::vector<disposition>& dispositions) {
        for (const disposition& d : dispositions) {
            struct sigaction action {};
            ASSERT_EQ(sigaction(d.signal, nullptr, &action), 0);
            EXPECT_EQ(action.sa_handler, d.handler) << "signal " << d.signal;
        }
    }
};

TEST_F(park_signal_test, SigurgIsTakenWhereTheHostLeftItAlone) {
    if (velmar.park_signal() != 0) {
        GTEST_SKIP() << "the library chose its signal before this test (CTest runs each test in "
                        "a process of its own)";
    }
    const test_thread& a = start_thread();
    ASSERT_EQ(velmar.open(a.id_value(), 0.0), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(a.parks_eventually());
    ASSERT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(a.moves_eventually());
    EXPECT_EQ(velmar.park_signal(), SIGURG);
}

// Where the host has claimed SIGURG, the library looks from the top of the
// real-time range down, so the host's signals lie where it looks first.
TEST_F(park_signal_test, SignalsTheHostHandlesOrIgnoresAreLeftToIt) {
    const int top = highest_arriving_signal();
    const std::vector<disposition> host = {
        {SIGURG, host_handler}, {top, host_handler}, {top - 1, SIG_IGN}, {top - 2, host_handler}};
    if (!install_first(host)) {
        GTEST_SKIP() << "the library chose its signal before this test (CTest runs each test in "
                        "a process of its own)";
    }
    const test_thread& a = start_thread();
    ASSERT_EQ(velmar.open(a.id_value(), 0.0), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(a.parks_eventually());
    ASSERT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(a.moves_eventually());

    const int taken = velmar.park_signal();
    EXPECT_GE(taken, SIGRTMIN);
    EXPECT_LT(taken, top - 2);
    expect_unchanged(host);
    ASSERT_EQ(raise(top), 0);
    ASSERT_EQ(raise(SIGURG), 0);
    EXPECT_EQ(host_handler_calls.load(), 2) << "the host's handler no longer runs";
}

// A signal that never arrives would leave every thread running while Suspend
// reported them stopped: the library passes over it, and leaves it as it was.
// Only real-time signals can fail to arrive (below), so the host claims
// SIGURG.
TEST_F(park_signal_test, SignalsThatNeverArriveAreLeftAlone) {
    const int top = highest_arriving_signal();
    if (top == SIGRTMAX) {
        GTEST_SKIP() << "every real-time signal arrives here; only under an emulator that lacks "
                        "host signals for some (qemu-user) are there any to pass over";
    }
    if (!install_first({{SIGURG, host_handler}})) {
        GTEST_SKIP() << "the library chose its signal before this test";
    }
    const test_thread& a = start_thread();
    ASSERT_EQ(velmar.open(a.id_value(), 0.0), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(a.parks_eventually());
    ASSERT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(a.moves_eventually());

    EXPECT_EQ(velmar.park_signal(), top);
    for (int signal = top + 1; signal <= SIGRTMAX; ++signal) {
        struct sigaction action {};
        ASSERT_EQ(sigaction(signal, nullptr, &action), 0);
        EXPECT_EQ(action.sa_handler, SIG_DFL) << "signal " << signal;
    }
}

// With SIGURG and every real-time signal in the host's hands there is nothing
// to park with: the calls still answer as ever, and the threads run on.
TEST_F(park_signal_test, WithNoSignalLeftNothingIsParkedAndNothingIsTaken) {
    std::vector<disposition> host = {{SIGURG, SIG_IGN}};
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        host.push_back({signal, SIG_IGN});
    }
    if (!install_first(host)) {
        GTEST_SKIP() << "the library chose its signal before this test";
    }
    const test_thread& a = start_thread();
    ASSERT_EQ(velmar.open(a.id_value(), 0.0), 1.0);
    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(a.moves_eventually());
    EXPECT_EQ(velmar.resume(), 1.0);
    expect_unchanged(host);
    EXPECT_EQ(velmar.park_signal(), 0);
}

// A host can see which signal the library took: its bit in SigCgt of
// /proc/self/status, besides the sigaction query the fixture makes.
TEST_F(park_signal_test, TheTakenSignalShowsAsCaughtInProcStatus) {
    const int taken = park_signal_in_use();
    ASSERT_GT(taken, 0);
    std::ifstream status("/proc/self/status");
    std::string line;
    unsigned long long caught = 0;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            caught = std::stoull(line.substr(7), nullptr, 16);
        }
    }
    EXPECT_NE(caught & (1ULL << (taken - 1)), 0U) << "SigCgt " << std::hex << caught;
}

}  // namespace
}  // namespace velmar_linux
