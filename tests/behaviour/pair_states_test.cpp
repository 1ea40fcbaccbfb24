// The pair's states as a host sees them through real threads: which calls are
// accepted, whose counts they raise and lower, and what Open and Discard do
// to a pair held before.
#include <cmath>
#include <memory>
#include <ostream>

#include "behaviour_test.h"

namespace velmar_behaviour {
namespace {

using pair_test = behaviour_test;

TEST_F(pair_test, SuspendAndResumeMoveThePairTogetherAndOnlyFromTheRightState) {
    const worker& a = start_worker();
    const worker& b = start_worker();

    EXPECT_EQ(velmar.open(a.id_value(), b.id_value()), 1.0);
    EXPECT_TRUE(has_count(a, 0));
    EXPECT_TRUE(has_count(b, 0));

    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(has_count(a, 1));
    EXPECT_TRUE(has_count(b, 1));

    EXPECT_EQ(velmar.suspend(), 0.0) << "a suspended pair must not be suspended again";
    EXPECT_TRUE(has_count(a, 1));
    EXPECT_TRUE(has_count(b, 1));

    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(has_count(a, 0));
    EXPECT_TRUE(has_count(b, 0));

    EXPECT_EQ(velmar.resume(), 0.0) << "a running pair must not be resumed again";
    EXPECT_TRUE(has_count(a, 0));
    EXPECT_TRUE(has_count(b, 0));

    // The pair stays held: a second round works the same way.
    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(has_count(a, 1));
    EXPECT_TRUE(has_count(b, 1));
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(has_count(a, 0));
    EXPECT_TRUE(has_count(b, 0));
}

TEST_F(pair_test, NothingIsAcceptedBeforeAPairIsOpenedAndTheProcessNeverChanges) {
    if (!loaded_fresh()) {
        GTEST_SKIP() << "needs a process that has not loaded the library yet (CTest runs each "
                        "test in one of its own)";
    }
    const worker& a = start_worker();
    const double process = expected_process_value();
    EXPECT_EQ(velmar.get_process(), process);

    const double suspended = velmar.suspend();
    const double resumed = velmar.resume();
    EXPECT_EQ(suspended, 0.0);
    EXPECT_FALSE(std::signbit(suspended)) << "refusals are +0.0";
    EXPECT_EQ(resumed, 0.0);
    EXPECT_FALSE(std::signbit(resumed));
    EXPECT_TRUE(has_count(a, 0));
    EXPECT_EQ(velmar.get_process(), process);

    ASSERT_EQ(velmar.open(a.id_value(), 0.0), 1.0);
    EXPECT_EQ(velmar.get_process(), process);
    ASSERT_EQ(velmar.suspend(), 1.0);
    EXPECT_EQ(velmar.get_process(), process);
    ASSERT_EQ(velmar.resume(), 1.0);
    ASSERT_EQ(velmar.discard(), 1.0);
    EXPECT_EQ(velmar.get_process(), process);
}

TEST_F(pair_test, DiscardRightAfterLoadAcceptsSuspendAndResumeThatTouchNothing) {
    if (!loaded_fresh()) {
        GTEST_SKIP() << "needs a process that has not loaded the library yet";
    }
    const worker& a = start_worker();
    EXPECT_EQ(velmar.discard(), 1.0);
    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(has_count(a, 0));
    EXPECT_EQ(velmar.suspend(), 0.0);
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(has_count(a, 0));
    EXPECT_EQ(velmar.resume(), 0.0);
}

// One thread named twice, by the same identifier or by one that differs in
// bits the platform ignores: each name raises its count once.
struct same_thread_case {
    const char* name;
    thread_id second_offset;  // added to the first identifier
};

void PrintTo(const same_thread_case& c, std::ostream* out) {
    *out << c.name;
}

class same_thread_twice_test : public behaviour_test,
                               public ::testing::WithParamInterface<same_thread_case> {};

TEST_P(same_thread_twice_test, CountsTwiceOnTheWayDownAndTwiceOnTheWayUp) {
    const worker& a = start_worker();
    ASSERT_EQ(velmar.open(a.id_value(), static_cast<double>(a.id() + GetParam().second_offset)),
              1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(has_count(a, 2));
    ASSERT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(has_count(a, 0));
}

INSTANTIATE_TEST_SUITE_P(pair, same_thread_twice_test,
                         ::testing::ValuesIn(rows_where(
                             std::vector<same_thread_case>{{"exact", 0}, {"low_bits_differ", 2}},
                             [](const same_thread_case& c) {
                                 return (c.second_offset & ~ignored_id_bits) == 0;
                             })),
                         row_name{});

// Two handles to one thread share its count: a thread that a replaced pair
// left suspended stays suspended through a later pair's whole round.
TEST_F(pair_test, SuspendCountsNestAcrossPairsThatHoldTheSameThread) {
    worker& shared = start_worker();
    worker& first_partner = start_worker();
    const worker& second_partner = start_worker();
    ASSERT_EQ(velmar.open(shared.id_value(), first_partner.id_value()), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    ASSERT_EQ(velmar.open(shared.id_value(), second_partner.id_value()), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(has_count(shared, 2));
    ASSERT_EQ(velmar.resume(), 1.0);

    EXPECT_TRUE(has_count(second_partner, 0));
    EXPECT_TRUE(has_count(shared, 1)) << "resumed although the first pair still holds it";
    EXPECT_TRUE(has_count(first_partner, 1));
    leave_stopped(shared);
    leave_stopped(first_partner);
}

// An identifier that names no thread of this process leaves an empty slot in
// the pair; the other thread must still be suspended and resumed, whichever
// position it holds.
enum class missing_kind { zero, ended_thread, other_process };

struct missing_thread_case {
    const char* name;
    missing_kind kind;
    bool missing_first;
};

void PrintTo(const missing_thread_case& c, std::ostream* out) {
    *out << c.name;
}

class missing_thread_test : public behaviour_test,
                            public ::testing::WithParamInterface<missing_thread_case> {};

TEST_P(missing_thread_test, TheRealThreadIsStillSuspendedAndResumed) {
    const missing_thread_case& row = GetParam();
    std::unique_ptr<other_process> other;
    double missing = 0.0;
    if (row.kind == missing_kind::ended_thread) {
        missing = static_cast<double>(ended_thread_id());
    } else if (row.kind == missing_kind::other_process) {
        other = std::make_unique<other_process>();
        missing = static_cast<double>(other->id());
    }
    const worker& real = start_worker();
    const double first = row.missing_first ? missing : real.id_value();
    const double second = row.missing_first ? real.id_value() : missing;

    ASSERT_EQ(velmar.open(first, second), 1.0);
    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(has_count(real, 1));
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(has_count(real, 0));
    if (other != nullptr) {
        EXPECT_TRUE(other->untouched());
    }
}

INSTANTIATE_TEST_SUITE_P(pair, missing_thread_test,
                         ::testing::ValuesIn(rows_where(
                             std::vector<missing_thread_case>{
                                 {"zero_first", missing_kind::zero, true},
                                 {"zero_second", missing_kind::zero, false},
                                 {"ended_first", missing_kind::ended_thread, true},
                                 {"ended_second", missing_kind::ended_thread, false},
                                 {"other_process_first", missing_kind::other_process, true},
                                 {"other_process_second", missing_kind::other_process, false}},
                             [](const missing_thread_case& c) {
                                 return c.kind != missing_kind::other_process ||
                                        other_process_thread_gives_empty_slot;
                             })),
                         row_name{});

TEST_F(pair_test, DiscardWhileSuspendedLeavesTheThreadsSuspendedForGood) {
    worker& a = start_worker();
    worker& b = start_worker();
    ASSERT_EQ(velmar.open(a.id_value(), b.id_value()), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);

    EXPECT_EQ(velmar.discard(), 1.0);
    EXPECT_TRUE(has_count(a, 1));
    EXPECT_TRUE(has_count(b, 1));

    // Discard leaves a pair of nothing in the running state.
    EXPECT_EQ(velmar.resume(), 0.0);
    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(has_count(a, 1));
    EXPECT_TRUE(has_count(b, 1));
    leave_stopped(a);
    leave_stopped(b);
}

TEST_F(pair_test, OpenWhileSuspendedReplacesThePairAndStrandsTheOldOne) {
    worker& a1 = start_worker();
    worker& a2 = start_worker();
    const worker& b1 = start_worker();
    const worker& b2 = start_worker();
    ASSERT_EQ(velmar.open(a1.id_value(), a2.id_value()), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);

    EXPECT_EQ(velmar.open(b1.id_value(), b2.id_value()), 1.0);
    EXPECT_EQ(velmar.resume(), 0.0) << "Open leaves the new pair running";
    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(has_count(b1, 1));
    EXPECT_TRUE(has_count(b2, 1));
    EXPECT_TRUE(has_count(a1, 1));
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(has_count(b1, 0));
    EXPECT_TRUE(has_count(b2, 0));

    EXPECT_EQ(velmar.discard(), 1.0);
    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(has_count(a1, 1));
    EXPECT_TRUE(has_count(a2, 1));
    leave_stopped(a1);
    leave_stopped(a2);
}

// What a helper thread saw of the process's main thread, which it paired and
// suspended while the main thread waited for it.
struct main_thread_view {
    double opened = -1.0;
    double suspended = -1.0;
    ::testing::AssertionResult stopped = ::testing::AssertionFailure();
    double resumed = -1.0;
    ::testing::AssertionResult running_again = ::testing::AssertionFailure();
};

using main_thread_test = behaviour_test;

// The main thread is the one whose identifier is the process's own on Linux;
// it is a thread like any other, and only the caller of Suspend is spared.
TEST_F(main_thread_test, IsSuspendedWhenPairedAndSuspendedFromAnotherThread) {
    const thread_id main_id = current_thread_id();
    const worker& other = start_worker();
    auto seen = std::make_shared<main_thread_view>();
    const worker& helper = start_worker([this, seen, main_id, other_id = other.id_value()] {
        seen->opened = velmar.open(static_cast<double>(main_id), other_id);
        seen->suspended = velmar.suspend();
        seen->stopped = has_count(main_id, 1);
        seen->resumed = velmar.resume();
        seen->running_again = has_count(main_id, 0);
    });
    ASSERT_TRUE(helper.wait_for_task()) << "the helper is stuck in the library";
    EXPECT_EQ(seen->opened, 1.0);
    EXPECT_EQ(seen->suspended, 1.0);
    EXPECT_TRUE(seen->stopped) << "the main thread kept running";
    EXPECT_EQ(seen->resumed, 1.0);
    EXPECT_TRUE(seen->running_again);
    EXPECT_TRUE(has_count(other, 0));
}

}  // namespace
}  // namespace velmar_behaviour
