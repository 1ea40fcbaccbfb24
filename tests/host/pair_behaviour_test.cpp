// The pair's states as a host sees them through real threads: which calls are
// accepted, and whose suspend counts they raise and lower.
#include <cmath>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace velmar_host {
namespace {

using pair_test = host_test;

// The counts are read through the test's own thread handles, not through the library, so a call
// that answers correctly but moves a count wrongly still fails here. Both counts are checked after
// each call of the first round, because the two threads must move as one.
TEST_F(pair_test, SuspendAndResumeMoveThePairTogetherAndOnlyFromTheRightState) {
    const host_thread& a = start_thread();
    const host_thread& b = start_thread();

    EXPECT_EQ(velmar.open(a.id_value(), b.id_value()), 1.0);
    EXPECT_EQ(a.suspend_count(), 0U);
    EXPECT_EQ(b.suspend_count(), 0U);

    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_EQ(a.suspend_count(), 1U);
    EXPECT_EQ(b.suspend_count(), 1U);

    // The answer alone is not enough: a refused call that still raised the counts would leave them
    // at 2, and the single resume below would then not free the threads.
    EXPECT_EQ(velmar.suspend(), 0.0) << "a suspended pair must not be suspended again";
    EXPECT_EQ(a.suspend_count(), 1U);
    EXPECT_EQ(b.suspend_count(), 1U);

    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_EQ(a.suspend_count(), 0U);
    EXPECT_EQ(b.suspend_count(), 0U);

    EXPECT_EQ(velmar.resume(), 0.0) << "a running pair must not be resumed again";
    EXPECT_EQ(a.suspend_count(), 0U);
    EXPECT_EQ(b.suspend_count(), 0U);

    // The pair stays held: a second round works the same way.
    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_EQ(a.suspend_count(), 1U);
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_EQ(a.suspend_count(), 0U);
}

TEST_F(pair_test, NothingIsAcceptedBeforeAPairIsOpenedAndTheProcessNeverChanges) {
    const host_thread& a = start_thread();
    const double process = expected_process_value();
    EXPECT_EQ(velmar.get_process(), process);

    // The answers are kept in variables because each is checked twice. -0.0 compares equal to 0.0,
    // so only the sign bit tells the two apart.
    const double suspended = velmar.suspend();
    const double resumed = velmar.resume();
    EXPECT_EQ(suspended, 0.0);
    EXPECT_FALSE(std::signbit(suspended)) << "refusals are +0.0";
    EXPECT_EQ(resumed, 0.0);
    EXPECT_FALSE(std::signbit(resumed));
    EXPECT_EQ(a.suspend_count(), 0U);
    EXPECT_EQ(velmar.get_process(), process);

    // Identifier 0 fills the second position with nothing, so one real thread is enough to take
    // the library through its states. The process value is read again after each change of state.
    ASSERT_EQ(velmar.open(a.id_value(), 0.0), 1.0);
    EXPECT_EQ(velmar.get_process(), process);
    ASSERT_EQ(velmar.suspend(), 1.0);
    EXPECT_EQ(velmar.get_process(), process);
    ASSERT_EQ(velmar.resume(), 1.0);
    ASSERT_EQ(velmar.discard(), 1.0);
    EXPECT_EQ(velmar.get_process(), process);
}

struct same_thread_case {
    const char* name;
    DWORD second_offset;  // added to the first identifier
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const same_thread_case& c, std::ostream* out) {
    *out << c.name;
}

// Deriving from host_test gives each case its own load of the DLL, so no pair carries over from
// one case to the next.
class same_thread_twice_test : public host_test,
                               public ::testing::WithParamInterface<same_thread_case> {};

TEST_P(same_thread_twice_test, CountsTwiceOnTheWayDownAndTwiceOnTheWayUp) {
    const host_thread& a = start_thread();
    // The offset is added to the integer identifier before the conversion to double. Thread
    // identifiers are multiples of 4, so with offset 2 an identifier of 100 is passed as 100 and
    // 102, and both name the same thread.
    ASSERT_EQ(velmar.open(a.id_value(), static_cast<double>(a.id() + GetParam().second_offset)),
              1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    // Each position of the pair raises the count by one, so one suspend gives 2. A resume that
    // served only one position would leave 1 and the thread still stopped.
    EXPECT_EQ(a.suspend_count(), 2U);
    ASSERT_EQ(velmar.resume(), 1.0);
    EXPECT_EQ(a.suspend_count(), 0U);
}

// The name becomes part of the test's name, so it must be unique within the suite and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(pair, same_thread_twice_test,
                         ::testing::Values(same_thread_case{"exact", 0},
                                           same_thread_case{"low_bits_differ", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Identifier 0, or that of a thread that has ended, opens nothing and leaves a
// null handle in the pair; the other thread must still be suspended and
// resumed, whichever position it holds.
struct missing_thread_case {
    const char* name;
    bool ended_thread;  // else identifier 0
    bool missing_first;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the case type.
void PrintTo(const missing_thread_case& c, std::ostream* out) {
    *out << c.name;
}

class missing_thread_test : public host_test,
                            public ::testing::WithParamInterface<missing_thread_case> {};

TEST_P(missing_thread_test, TheRealThreadIsStillSuspendedAndResumed) {
    const host_thread& real = start_thread();
    // ended_thread_id() runs only for the cases that need it. It keeps a handle open until
    // TearDown, so the identifier cannot pass to a new thread that Open would then find.
    const double missing = GetParam().ended_thread ? static_cast<double>(ended_thread_id()) : 0.0;
    const double first = GetParam().missing_first ? missing : real.id_value();
    const double second = GetParam().missing_first ? real.id_value() : missing;

    ASSERT_EQ(velmar.open(first, second), 1.0);
    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_EQ(real.suspend_count(), 1U);
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_EQ(real.suspend_count(), 0U);
}

INSTANTIATE_TEST_SUITE_P(pair, missing_thread_test,
                         ::testing::Values(missing_thread_case{"zero_first", false, true},
                                           missing_thread_case{"zero_second", false, false},
                                           missing_thread_case{"ended_first", true, true},
                                           missing_thread_case{"ended_second", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without this discard the first suspend would answer 0.0, as it does when no pair was ever
// opened. After it the library holds an empty pair, whose state still alternates: a repeated
// suspend or resume is refused although no thread is involved.
TEST_F(pair_test, DiscardRightAfterLoadAcceptsSuspendAndResumeThatTouchNothing) {
    const host_thread& a = start_thread();
    EXPECT_EQ(velmar.discard(), 1.0);
    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_EQ(a.suspend_count(), 0U);
    EXPECT_EQ(velmar.suspend(), 0.0);
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_EQ(a.suspend_count(), 0U);
    EXPECT_EQ(velmar.resume(), 0.0);
}

// Nothing in the library can lower these counts after the discard. The destructor of host_thread
// does it at the end of the test; a thread left at 1 could not see its stop event.
TEST_F(pair_test, DiscardWhileSuspendedLeavesTheThreadsSuspendedForGood) {
    const host_thread& a = start_thread();
    const host_thread& b = start_thread();
    ASSERT_EQ(velmar.open(a.id_value(), b.id_value()), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);

    EXPECT_EQ(velmar.discard(), 1.0);
    EXPECT_EQ(a.suspend_count(), 1U);
    EXPECT_EQ(b.suspend_count(), 1U);

    // Discard leaves a pair of nothing in the running state.
    EXPECT_EQ(velmar.resume(), 0.0);
    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_EQ(velmar.resume(), 1.0);
    // The accepted round above went to the empty pair. A count of 0 or 2 here would mean that the
    // library still reached the old threads.
    EXPECT_EQ(a.suspend_count(), 1U);
    EXPECT_EQ(b.suspend_count(), 1U);
}

TEST_F(pair_test, OpenWhileSuspendedReplacesThePairAndStrandsTheOldOne) {
    const host_thread& a1 = start_thread();
    const host_thread& a2 = start_thread();
    const host_thread& b1 = start_thread();
    const host_thread& b2 = start_thread();
    ASSERT_EQ(velmar.open(a1.id_value(), a2.id_value()), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);

    EXPECT_EQ(velmar.open(b1.id_value(), b2.id_value()), 1.0);
    EXPECT_EQ(velmar.resume(), 0.0) << "Open leaves the new pair running";
    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_EQ(b1.suspend_count(), 1U);
    EXPECT_EQ(b2.suspend_count(), 1U);
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_EQ(b1.suspend_count(), 0U);
    EXPECT_EQ(b2.suspend_count(), 0U);

    // Discarding the second pair must not bring the first one back, so the last round leaves a1
    // and a2 at the 1 they got before the second Open.
    EXPECT_EQ(velmar.discard(), 1.0);
    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_EQ(a1.suspend_count(), 1U);
    EXPECT_EQ(a2.suspend_count(), 1U);
}

// Each identifier is rounded to an integer whose low 32 bits count, and of
// those Wine, like Windows, ignores the low two.
struct identifier_case {
    const char* name;
    double offset;  // the identifier passed is the thread's identifier plus this
};

void PrintTo(const identifier_case& c, std::ostream* out) {
    *out << c.name;
}

class identifier_test : public host_test, public ::testing::WithParamInterface<identifier_case> {};

TEST_P(identifier_test, ReachesTheThread) {
    const host_thread& a = start_thread();
    const host_thread& b = start_thread();
    const double offset = GetParam().offset;
    // Both identifiers get the same offset. If the library turned either into a different thread
    // or none, that thread's count would stay 0 after the suspend.
    ASSERT_EQ(velmar.open(a.id_value() + offset, b.id_value() + offset), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    EXPECT_EQ(a.suspend_count(), 1U);
    EXPECT_EQ(b.suspend_count(), 1U);
    ASSERT_EQ(velmar.resume(), 1.0);
    EXPECT_EQ(a.suspend_count(), 0U);
    EXPECT_EQ(b.suspend_count(), 0U);
}

// Adding this leaves the low 32 bits of an identifier unchanged.
constexpr double two_pow_32 = 4294967296.0;

// For an identifier of 100, 100.4 rounds to 100, while 103 and 102.5, which rounds to 102, lose
// their low two bits and give 100 again. The negative case passes -4294967196, whose low 32 bits
// are 100. The far case adds 2 to the power 52, where doubles still represent each integer
// exactly, so the identifier survives the addition; a much larger offset would round it away.
INSTANTIATE_TEST_SUITE_P(
    pair, identifier_test,
    ::testing::Values(identifier_case{"fraction_rounded_off", 0.4},
                      identifier_case{"low_two_bits_ignored", 3.0},
                      identifier_case{"half_rounded_to_even_within_the_thread", 2.5},
                      identifier_case{"above_32_bits", two_pow_32},
                      identifier_case{"far_above_32_bits", 1024.0 * 1024.0 * two_pow_32},
                      identifier_case{"negative", -two_pow_32}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar_host
