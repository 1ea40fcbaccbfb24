// A host that installs a disposition for the library's signal while the
// library is choosing it keeps that disposition: the library puts back what it
// finds when it installs its handler, and parks with another signal, the
// highest real-time one. The race is provoked, not waited for: the program's
// own sigaction lets the host in between the library's look at the signal it
// would take first, SIGURG, and its install.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "sigaction_interposer.h"

namespace velmar_linux {
namespace {

std::atomic<int> host_handler_calls{0};

void host_handler(int /*signal*/) {
    host_handler_calls.fetch_add(1);
}

struct racing_host {
    const char* name;
    void (*disposition)(int);
    int calls_after_raise;  // of the host's handler, once the signal is raised
};

void PrintTo(const racing_host& host, std::ostream* out) {
    *out << host.name;
}

class signal_race_test : public host_test, public ::testing::WithParamInterface<racing_host> {};

TEST_P(signal_race_test, TheHostKeepsItAndParksUseAnotherSignal) {
    if (velmar.park_signal() != 0) {
        GTEST_SKIP() << "the library chose its signal before this test: it needs a process of "
                        "its own (CTest gives it one)";
    }
    const racing_host& host = GetParam();
    const int first = SIGURG;
    race_library_with([this](std::uintptr_t address) { return velmar.holds(address); }, first,
                      host.disposition);
    const test_thread& a = start_thread();
    ASSERT_EQ(velmar.open(a.id_value(), 0.0), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    const int raced = raced_signal();
    ASSERT_EQ(raced, first) << "the library never asked about SIGURG";
    EXPECT_TRUE(a.parks_eventually());
    ASSERT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(a.moves_eventually());

    const int taken = velmar.park_signal();
    EXPECT_EQ(taken, highest_arriving_signal());
    struct sigaction now {};
    ASSERT_EQ(sigaction(raced, nullptr, &now), 0);
    EXPECT_EQ(now.sa_flags & SA_SIGINFO, 0);
    EXPECT_EQ(now.sa_handler, host.disposition) << "the host's disposition was replaced";
    ASSERT_EQ(raise(raced), 0);
    EXPECT_EQ(host_handler_calls.load(), host.calls_after_raise);
}

INSTANTIATE_TEST_SUITE_P(host, signal_race_test,
                         ::testing::Values(racing_host{"handler", host_handler, 1},
                                           racing_host{"ignore", SIG_IGN, 0}),
                         [](const ::testing::TestParamInfo<racing_host>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velmar_linux
