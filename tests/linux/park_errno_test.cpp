// The code a park interrupts finds errno as it left it, although the handler
// makes system calls of its own that can fail: the futex wait it parks in
// fails with EAGAIN when the resume lands just before it. That window is a
// few instructions wide and rarely hit, so one of the two threads runs under
// a filter of its own that fails each of its futex waits: its handler's wait
// then fails on every park, and it keeps waiting by retrying until resumed.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "seccomp_filter.h"

namespace velmar_linux {
namespace {

using park_errno_test = host_test;

// No system call sets these values, so any change came from outside the
// thread's own code.
constexpr int marker = 4242;
constexpr int failed_wait_errno = ENOMSG;

struct errno_watch {
    bool fail_futex_waits = false;
    std::atomic<bool> ready{false};
    std::atomic<bool> filtered{false};
    std::atomic<int> changes{0};
    std::atomic<int> last_seen{marker};
};

// Holds errno at the marker and counts every time it finds another value.
test_thread::body holds_errno(const std::shared_ptr<errno_watch>& watch) {
    return [watch](test_thread& self) {
        if (watch->fail_futex_waits) {
            watch->filtered.store(install_for_this_thread(refusing_futex_waits(failed_wait_errno)));
        }
        errno = marker;
        watch->ready.store(true);
        while (!self.stop_requested()) {
            const int seen = errno;
            if (seen != marker) {
                watch->last_seen.store(seen);
                watch->changes.fetch_add(1);
                errno = marker;
            }
            self.step();
        }
    };
}

TEST_F(park_errno_test, ErrnoKeepsItsValueThroughThousandsOfParks) {
    if (const std::string why = why_filters_unavailable(); !why.empty()) {
        GTEST_SKIP() << why << "; the thread whose every park wait fails needs one";
    }
    constexpr int rounds = 2000;
    auto plain = std::make_shared<errno_watch>();
    auto failing = std::make_shared<errno_watch>();
    failing->fail_futex_waits = true;
    const test_thread& first = start_thread(holds_errno(plain));
    const test_thread& second = start_thread(holds_errno(failing));
    ASSERT_TRUE(eventually([&] { return plain->ready.load() && failing->ready.load(); }));
    ASSERT_TRUE(failing->filtered.load()) << "the kernel refused the thread's filter";
    ASSERT_EQ(velmar.open(first.id_value(), second.id_value()), 1.0);

    for (int round = 0; round < rounds; ++round) {
        ASSERT_EQ(velmar.suspend(), 1.0);
        if (round < 3) {
            // Both stopped: the first asleep in the library, the second
            // retrying its wait there.
            const std::uint64_t second_steps = second.steps();
            ASSERT_TRUE(first.parks_eventually());
            EXPECT_EQ(second.steps(), second_steps);
        }
        ASSERT_EQ(velmar.resume(), 1.0);
    }
    ASSERT_TRUE(first.moves_eventually());
    ASSERT_TRUE(second.moves_eventually());
    EXPECT_EQ(plain->changes.load(), 0) << "errno became " << plain->last_seen.load();
    EXPECT_EQ(failing->changes.load(), 0) << "errno became " << failing->last_seen.load();
}

}  // namespace
}  // namespace velmar_linux
