// The code a park interrupts finds errno as it left it. The handler makes
// system calls of its own, and the futex wait it parks in fails with EAGAIN
// when the resume lands between the handler's last look at its park word and
// the wait: a handler that did not put errno back would hand that EAGAIN to
// whatever the thread was doing. The window is a few instructions wide and
// falls in about one round in ten thousand per thread here, so the pair goes
// through forty thousand rounds, the gap before each resume swept so that
// resumes land all along the handler's way to its wait.
#include <atomic>
#include <cerrno>
#include <memory>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace velmar_linux {
namespace {

using park_errno_test = host_test;

// No system call sets this value, so any change came from outside the thread.
constexpr int marker = 4242;

struct errno_watch {
    std::atomic<int> changes{0};
    std::atomic<int> last_seen{marker};
};

// Holds errno at the marker and counts every time it finds another value.
test_thread::body holds_errno(const std::shared_ptr<errno_watch>& watch) {
    return [watch](test_thread& self) {
        errno = marker;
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

// A busy gap of `steps` between a suspend and its resume.
constexpr int gap_steps = 2048;
void pause_for(int steps) {
    std::atomic<int> counter{0};
    for (int i = 0; i < steps; ++i) {
        counter.fetch_add(1, std::memory_order_relaxed);
    }
}

TEST_F(park_errno_test, ErrnoKeepsItsValueThroughThousandsOfParks) {
    constexpr int rounds = 40000;
    auto first_watch = std::make_shared<errno_watch>();
    auto second_watch = std::make_shared<errno_watch>();
    const test_thread& first = start_thread(holds_errno(first_watch));
    const test_thread& second = start_thread(holds_errno(second_watch));
    ASSERT_EQ(velmar.open(first.id_value(), second.id_value()), 1.0);

    // The first rounds also show that the threads really park.
    for (int round = 0; round < rounds; ++round) {
        ASSERT_EQ(velmar.suspend(), 1.0);
        if (round < 3) {
            ASSERT_TRUE(first.parks_eventually());
            ASSERT_TRUE(second.parks_eventually());
        }
        pause_for(round * 37 % gap_steps);
        ASSERT_EQ(velmar.resume(), 1.0);
    }
    ASSERT_TRUE(first.moves_eventually());
    ASSERT_TRUE(second.moves_eventually());
    EXPECT_EQ(first_watch->changes.load(), 0) << "errno became " << first_watch->last_seen.load();
    EXPECT_EQ(second_watch->changes.load(), 0) << "errno became " << second_watch->last_seen.load();
}

}  // namespace
}  // namespace velmar_linux
