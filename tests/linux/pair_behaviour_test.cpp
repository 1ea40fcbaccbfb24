// The pair's states as a host sees them through real threads: which calls are
// accepted, and which threads they park and let go. A thread's suspend count
// is not visible on Linux; that a thread stays parked while its count is
// above zero is what shows it.
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace velmar_linux {
namespace {

using pair_test = host_test;

// The refused calls sit inside the round, so the checks after them also show that a refusal moves
// no thread and leaves the pair's state as it was.
TEST_F(pair_test, SuspendAndResumeMoveThePairTogetherAndOnlyFromTheRightState) {
    const test_thread& a = start_thread();
    const test_thread& b = start_thread();

    EXPECT_EQ(velmar.open(a.id_value(), b.id_value()), 1.0);
    EXPECT_TRUE(a.moves_eventually());
    EXPECT_TRUE(b.moves_eventually());

    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(a.parks_eventually());
    EXPECT_TRUE(b.parks_eventually());

    EXPECT_EQ(velmar.suspend(), 0.0) << "a suspended pair must not be suspended again";
    // One resume is enough to let both threads go, so the refused suspend above cannot have added
    // to their suspend counts.
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(a.moves_eventually());
    EXPECT_TRUE(b.moves_eventually());
    EXPECT_EQ(velmar.resume(), 0.0) << "a running pair must not be resumed again";
    EXPECT_TRUE(a.moves_eventually());

    // The pair stays held: a second round works the same way.
    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(a.parks_eventually());
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(a.moves_eventually());
    EXPECT_TRUE(b.moves_eventually());
}

TEST_F(pair_test, NothingIsAcceptedBeforeAPairIsOpenedAndTheProcessNeverChanges) {
    // The refusals expected below belong to the state before the first open or discard, which a
    // test run earlier in the same process would already have ended.
    if (!loaded_fresh()) {
        GTEST_SKIP() << "needs a process that has not loaded the library yet (CTest runs each "
                        "test in one of its own)";
    }
    const test_thread& a = start_thread();
    // Taken once before the first library call, then compared while no pair is open, while one is
    // running, while it is suspended and after discard, so a change in any of these states shows.
    const double process = expected_process_value();
    EXPECT_EQ(velmar.get_process(), process);

    // The results are kept because each is checked twice: 0.0 == -0.0 holds, so EXPECT_EQ alone
    // would let a negative zero through and only signbit tells the two apart.
    const double suspended = velmar.suspend();
    const double resumed = velmar.resume();
    EXPECT_EQ(suspended, 0.0);
    EXPECT_FALSE(std::signbit(suspended)) << "refusals are +0.0";
    EXPECT_EQ(resumed, 0.0);
    EXPECT_FALSE(std::signbit(resumed));
    EXPECT_FALSE(a.parked());

    // Zero names no thread, yet the open is accepted, and the pair goes through its states with a
    // single real thread in it.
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
    const test_thread& a = start_thread();
    // Discard without an earlier open already yields a running pair. Where a suspend straight
    // after load answers 0.0, the calls here answer 1, 0, 1, 0, as they would for a pair with
    // threads.
    EXPECT_EQ(velmar.discard(), 1.0);
    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_EQ(velmar.suspend(), 0.0);
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_EQ(velmar.resume(), 0.0);
    EXPECT_TRUE(a.moves_eventually());
    // The identifier of this thread is never passed to the library, so an accepted suspend has no
    // way to reach it.
    EXPECT_FALSE(a.parked());
}

TEST_F(pair_test, TheSameThreadTwiceIsParkedOnceAndRunsAgainAfterOneResume) {
    const test_thread& a = start_thread();
    // Both places of the pair name one thread. However often a suspend counts for it, the single
    // resume must undo it all: two counts up and one down would leave it parked and fail the last
    // check.
    ASSERT_EQ(velmar.open(a.id_value(), a.id_value()), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(a.parks_eventually());
    ASSERT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(a.moves_eventually());
}

// Two handles to one thread share its count: a thread that a replaced pair
// left suspended stays parked through a later pair's whole round.
TEST_F(pair_test, SuspendCountsNestAcrossPairsThatHoldTheSameThread) {
    test_thread& shared = start_thread();
    test_thread& first_partner = start_thread();
    const test_thread& second_partner = start_thread();
    ASSERT_EQ(velmar.open(shared.id_value(), first_partner.id_value()), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    // Replacing a suspended pair resumes nobody, and the new pair starts out running, which is why
    // the next suspend is accepted. The count of the shared thread then goes 1, 2 and, after the
    // resume, back to 1, while the second partner goes from 1 to 0.
    ASSERT_EQ(velmar.open(shared.id_value(), second_partner.id_value()), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    ASSERT_EQ(velmar.resume(), 1.0);

    EXPECT_TRUE(second_partner.moves_eventually());
    EXPECT_TRUE(shared.parks_eventually())
        << "resumed although the first pair still holds it suspended";
    EXPECT_TRUE(first_partner.parks_eventually());
    // Both threads are still parked here. The pair now counts as running, so a further resume
    // would be refused, and the first partner is no longer in the pair at all.
    shared.abandon();
    first_partner.abandon();
}

TEST_F(pair_test, DiscardWhileSuspendedLeavesTheThreadsParkedForGood) {
    test_thread& a = start_thread();
    test_thread& b = start_thread();
    ASSERT_EQ(velmar.open(a.id_value(), b.id_value()), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);

    EXPECT_EQ(velmar.discard(), 1.0);
    // Discard leaves a pair of nothing in the running state.
    EXPECT_EQ(velmar.resume(), 0.0);
    // This round is accepted but works on the empty pair, so it leaves the counts of a and b at
    // the one suspend they got above.
    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(a.parks_eventually());
    EXPECT_TRUE(b.parks_eventually());
    a.abandon();
    b.abandon();
}

TEST_F(pair_test, OpenWhileSuspendedReplacesThePairAndStrandsTheOldOne) {
    test_thread& a1 = start_thread();
    test_thread& a2 = start_thread();
    const test_thread& b1 = start_thread();
    const test_thread& b2 = start_thread();
    ASSERT_EQ(velmar.open(a1.id_value(), a2.id_value()), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);

    EXPECT_EQ(velmar.open(b1.id_value(), b2.id_value()), 1.0);
    // Asked before the new pair is suspended: a state carried over from the old pair would make
    // this resume answer 1.0.
    EXPECT_EQ(velmar.resume(), 0.0) << "Open leaves the new pair running";
    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(b1.parks_eventually());
    EXPECT_TRUE(b2.parks_eventually());
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(b1.moves_eventually());
    EXPECT_TRUE(b2.moves_eventually());

    // The old threads must stay parked through the new pair's round, the discard and one more
    // round on nothing, because none of these calls lowers their counts.
    EXPECT_EQ(velmar.discard(), 1.0);
    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(a1.parks_eventually());
    EXPECT_TRUE(a2.parks_eventually());
    a1.abandon();
    a2.abandon();
}

// An identifier that names no thread of this process leaves a null handle in
// the pair; the other thread must still be parked and let go, whichever
// position it holds.
enum class missing_kind { zero, ended_thread, other_process };

// One way of naming no thread of this process, and the place in the pair where that identifier
// goes; the real thread takes the other place.
struct missing_thread_case {
    const char* name;
    missing_kind kind;
    bool missing_first;
};

// GoogleTest finds this overload by the namespace of its argument and prints the case's name in
// place of the raw bytes of the struct.
void PrintTo(const missing_thread_case& c, std::ostream* out) {
    *out << c.name;
}

class missing_thread_test : public host_test,
                            public ::testing::WithParamInterface<missing_thread_case> {};

TEST_P(missing_thread_test, TheRealThreadIsStillParkedAndLetGo) {
    // A child process that any stray signal of the library would end: the
    // real-time signals' default action is to terminate.
    pid_t child = 0;
    // The fork comes before start_thread, so the child is copied from the process before this
    // test's own thread exists.
    if (GetParam().kind == missing_kind::other_process) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // pause returns once a signal handler has run, and _exit then ends the child without
            // running the exit handlers copied from the parent. A signal therefore ends the child
            // whether it is handled or not, and the waitpid below can see it.
            pause();
            _exit(0);
        }
    }
    const test_thread& real = start_thread();
    // Stays 0.0 for missing_kind::zero, which neither branch below handles.
    double missing = 0.0;
    if (GetParam().kind == missing_kind::ended_thread) {
        missing = static_cast<double>(ended_thread_id());
    } else if (GetParam().kind == missing_kind::other_process) {
        missing = static_cast<double>(child);
    }
    const double first = GetParam().missing_first ? missing : real.id_value();
    const double second = GetParam().missing_first ? real.id_value() : missing;

    ASSERT_EQ(velmar.open(first, second), 1.0);
    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(real.parks_eventually());
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(real.moves_eventually());

    if (child != 0) {
        int status = 0;
        // With WNOHANG, waitpid answers 0 while the child still runs and the child's identifier
        // once it has ended.
        EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the other process got a signal";
        kill(child, SIGKILL);
        // Waits for the killed child and reaps it, so that no zombie outlives the test; the status
        // must name SIGKILL as what ended it.
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
}

// Each of the three kinds appears in both places. The names become part of the test names, so they
// must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    pair, missing_thread_test,
    ::testing::Values(missing_thread_case{"zero_first", missing_kind::zero, true},
                      missing_thread_case{"zero_second", missing_kind::zero, false},
                      missing_thread_case{"ended_first", missing_kind::ended_thread, true},
                      missing_thread_case{"ended_second", missing_kind::ended_thread, false},
                      missing_thread_case{"other_process_first", missing_kind::other_process, true},
                      missing_thread_case{"other_process_second", missing_kind::other_process,
                                          false}),
    [](const auto& info) { return std::string(info.param.name); });

// Each identifier is rounded to an integer whose low 32 bits count; on Linux
// no bit of those is ignored.
struct identifier_case {
    const char* name;
    double offset;  // the identifier passed is the thread's identifier plus this
};

void PrintTo(const identifier_case& c, std::ostream* out) {
    *out << c.name;
}

class identifier_test : public host_test, public ::testing::WithParamInterface<identifier_case> {};

TEST_P(identifier_test, ReachesTheThread) {
    const test_thread& a = start_thread();
    const test_thread& b = start_thread();
    const double offset = GetParam().offset;
    // Both identifiers are shifted by the same offset, so parking both threads shows that the
    // conversion works in either place of the pair.
    ASSERT_EQ(velmar.open(a.id_value() + offset, b.id_value() + offset), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(a.parks_eventually());
    EXPECT_TRUE(b.parks_eventually());
    ASSERT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(a.moves_eventually());
    EXPECT_TRUE(b.moves_eventually());
}

constexpr double two_pow_32 = 4294967296.0;

// For a thread 1234, 1234.4 rounds to 1234, and adding two_pow_32 leaves the low 32 bits at 1234.
// The far case adds 2^52, and the sum stays below 2^53, where a double still holds each integer
// exactly. The negative case gives -4294966062, whose low 32 bits in two's complement are 1234
// again.
INSTANTIATE_TEST_SUITE_P(pair, identifier_test,
                         ::testing::Values(identifier_case{"fraction_rounded_off", 0.4},
                                           identifier_case{"above_32_bits", two_pow_32},
                                           identifier_case{"far_above_32_bits",
                                                           1024.0 * 1024.0 * two_pow_32},
                                           identifier_case{"negative", -two_pow_32}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar_linux
