// The layer's clock arithmetic: the deadlines its waits hand the kernel, and
// which of two comes first. The kernel refuses a deadline whose nanoseconds
// reach a second (EINVAL), and a wait given one returns at once instead of
// sleeping. Each deadline is checked against clock readings taken on either
// side of it, so no duration is measured.
#include <climits>
#include <ctime>
#include <initializer_list>

#include <gtest/gtest.h>

#include "platform/linux/kernel_calls.h"

namespace velmar_linux {
namespace {

namespace kernel = velmar::platform::linux_kernel;

constexpr long long nanoseconds_per_second = 1000000000;
constexpr long long nanoseconds_per_millisecond = 1000000;
constexpr long long nanoseconds_per_microsecond = 1000;
constexpr int seconds_per_day = 86400;

long long nanoseconds_of(const timespec& time) {
    return static_cast<long long>(time.tv_sec) * nanoseconds_per_second + time.tv_nsec;
}

struct offset_case {
    const char* name;
    timespec (*after)(int);
    int amount;
    long long nanoseconds;  // what the amount stands for
};

TEST(kernel_time_test, ADeadlineLiesItsOffsetAfterNowWithFewerNanosecondsThanASecond) {
    const std::initializer_list<offset_case> cases = {
        {"no milliseconds", kernel::monotonic_after, 0, 0},
        {"one millisecond", kernel::monotonic_after, 1, nanoseconds_per_millisecond},
        {"just under a second", kernel::monotonic_after, 999, 999 * nanoseconds_per_millisecond},
        {"a second", kernel::monotonic_after, 1000, nanoseconds_per_second},
        {"just under two seconds", kernel::monotonic_after, 1999,
         1999 * nanoseconds_per_millisecond},
        {"the most milliseconds", kernel::monotonic_after, INT_MAX,
         INT_MAX * nanoseconds_per_millisecond},
        {"no microseconds", kernel::monotonic_after_microseconds, 0, 0},
        {"just under a second in microseconds", kernel::monotonic_after_microseconds, 999999,
         999999 * nanoseconds_per_microsecond},
        {"two and a half seconds in microseconds", kernel::monotonic_after_microseconds, 2500000,
         2500000 * nanoseconds_per_microsecond},
    };
    for (const offset_case& c : cases) {
        SCOPED_TRACE(c.name);
        const timespec before = kernel::monotonic_now();
        const timespec deadline = c.after(c.amount);
        const timespec after = kernel::monotonic_now();
        EXPECT_GE(deadline.tv_nsec, 0);
        EXPECT_LT(deadline.tv_nsec, nanoseconds_per_second);
        EXPECT_GE(nanoseconds_of(deadline), nanoseconds_of(before) + c.nanoseconds);
        EXPECT_LE(nanoseconds_of(deadline), nanoseconds_of(after) + c.nanoseconds);
    }
}

// A deadline is reached once the clock has passed it, seconds weighed before
// nanoseconds.
TEST(kernel_time_test, ADeadlineIsReachedOnceTheClockHasPassedIt) {
    const timespec now = kernel::monotonic_now();
    EXPECT_TRUE(kernel::reached(now));
    EXPECT_TRUE(kernel::reached(timespec{now.tv_sec - 1, nanoseconds_per_second - 1}));
    EXPECT_FALSE(kernel::reached(timespec{now.tv_sec + seconds_per_day, 0}));
}

struct ordered_times {
    const char* name;
    timespec first;
    timespec second;
};

TEST(kernel_time_test, TheEarlierOfTwoTimesIsTheOneThatComesFirstEitherWayRound) {
    const std::initializer_list<ordered_times> cases = {
        {"seconds apart, the first with more nanoseconds", {5, 900000000}, {6, 100000000}},
        {"within one second", {5, 100}, {5, 200}},
        {"a nanosecond apart across a second", {5, nanoseconds_per_second - 1}, {6, 0}},
        {"the same time", {7, 300}, {7, 300}},
    };
    for (const ordered_times& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nanoseconds_of(kernel::earlier(c.first, c.second)), nanoseconds_of(c.first));
        EXPECT_EQ(nanoseconds_of(kernel::earlier(c.second, c.first)), nanoseconds_of(c.first));
    }
}

}  // namespace
}  // namespace velmar_linux
