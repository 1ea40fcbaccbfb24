// The controller's behaviour at the edges: missing threads, one thread named
// twice, replaced and dropped pairs, and concurrent callers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/pair_fixture.h"

namespace velmar::testing {
namespace {

using calls = std::vector<std::string>;

TEST_F(PairTest, ThreadThatCannotBeOpenedLeavesNullHandleAndPairStillWorks) {
    fake_platform().missing_threads = {24};
    EXPECT_EQ(pair_open(pair, 20, 24), 1);
    EXPECT_EQ(pair.second_thread, nullptr);
    EXPECT_EQ(take_calls(), (calls{"open(20)=H1", "open(24)=null"}));

    EXPECT_EQ(pair_suspend(pair), 1);
    EXPECT_EQ(pair.pair_state, PAIR_SUSPENDED);
    EXPECT_EQ(count_of(20), 1);
    EXPECT_EQ(pair_resume(pair), 1);
    EXPECT_EQ(count_of(20), 0);
    EXPECT_EQ(take_calls(), (calls{"suspend(H1)", "suspend(null)", "await(H1)", "await(null)",
                                   "resume(H1)", "resume(null)"}));
}

TEST_F(PairTest, SameThreadTwiceIsSuspendedAndResumedTwice) {
    pair_open(pair, 20, 20);
    ASSERT_NE(pair.first_thread, pair.second_thread);
    pair_suspend(pair);
    EXPECT_EQ(count_of(20), 2);
    pair_resume(pair);
    EXPECT_EQ(count_of(20), 0);
}

TEST_F(PairTest, SecondSuspendRaisesNoCountAgain) {
    pair_open(pair, 20, 24);
    EXPECT_EQ(pair_suspend(pair), 1);
    EXPECT_EQ(pair_suspend(pair), 0);
    EXPECT_EQ(count_of(20), 1);
    EXPECT_EQ(count_of(24), 1);
}

TEST_F(PairTest, PairReplacedWhileSuspendedStaysSuspendedForGood) {
    enter_state(PAIR_SUSPENDED);
    pair_open(pair, 28, 32);
    EXPECT_EQ(pair.pair_state, PAIR_OPEN);
    pair_suspend(pair);
    pair_resume(pair);
    pair_discard(pair);

    EXPECT_EQ(count_of(20), 1);
    EXPECT_EQ(count_of(24), 1);
    EXPECT_EQ(count_of(28), 0);
    for (const std::string& call : take_calls()) {
        EXPECT_NE(call, "resume(H1)");
        EXPECT_NE(call, "resume(H2)");
    }
    EXPECT_TRUE(fake_platform().open_handles.empty()) << "a handle was left open";
}

TEST_F(PairTest, DiscardAfterLoadMakesSuspendAndResumeNoOpsThatSucceed) {
    EXPECT_EQ(pair_discard(pair), 1);
    EXPECT_EQ(pair.pair_state, PAIR_OPEN);
    EXPECT_EQ(pair_suspend(pair), 1);
    EXPECT_EQ(pair.pair_state, PAIR_SUSPENDED);
    EXPECT_EQ(pair_resume(pair), 1);
    EXPECT_EQ(pair.pair_state, PAIR_OPEN);
    EXPECT_EQ(take_calls(), (calls{"suspend(null)", "suspend(null)", "await(null)", "await(null)",
                                   "resume(null)", "resume(null)"}));
}

// Each handle is closed exactly once, however often the pair is replaced.
TEST_F(PairTest, ReplacedHandlesAreClosedOnce) {
    for (int round = 0; round < 3; ++round) {
        pair_open(pair, 20, 24);
    }
    pair_discard(pair);
    pair_discard(pair);
    EXPECT_TRUE(fake_platform().open_handles.empty());
    const calls recorded = take_calls();
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), std::string("close(H1)")), 1);
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), std::string("close(H6)")), 1);
}

struct spared_case {
    const char* name;
    platform::thread_id first;
    platform::thread_id second;
    calls suspend_calls;
    calls resume_calls;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const spared_case& c, std::ostream* out) {
    *out << c.name;
}

class CallingThreadTest : public PairTest, public ::testing::WithParamInterface<spared_case> {};

// The caller (thread 20 here) is never asked to suspend itself; the pair
// still counts as suspended, and Resume lowers only what Suspend raised. A
// cycle called from outside the pair comes first and suspends every member,
// so that nothing of it may carry over into the caller's cycle.
TEST_P(CallingThreadTest, CallerIsSparedAndOnlyWhatWasSuspendedIsResumed) {
    const spared_case& c = GetParam();
    fake_platform().calling_thread = 99;
    pair_open(pair, c.first, c.second);
    pair_suspend(pair);
    pair_resume(pair);
    take_calls();

    fake_platform().calling_thread = 20;

    EXPECT_EQ(pair_suspend(pair), 1);
    EXPECT_EQ(pair.pair_state, PAIR_SUSPENDED);
    EXPECT_EQ(take_calls(), c.suspend_calls);
    EXPECT_EQ(count_of(20), 0);

    // Whoever resumes, the record of what was suspended decides.
    fake_platform().calling_thread = 99;
    EXPECT_EQ(pair_resume(pair), 1);
    EXPECT_EQ(take_calls(), c.resume_calls);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, CallingThreadTest,
    ::testing::Values(
        spared_case{"caller_first", 20, 24, {"suspend(H2)", "await(H2)"}, {"resume(H2)"}},
        spared_case{"caller_second", 24, 20, {"suspend(H1)", "await(H1)"}, {"resume(H1)"}},
        spared_case{"caller_twice", 20, 20, {}, {}},
        spared_case{"caller_absent",
                    24,
                    28,
                    {"suspend(H1)", "suspend(H2)", "await(H1)", "await(H2)"},
                    {"resume(H1)", "resume(H2)"}}),
    [](const ::testing::TestParamInfo<spared_case>& info) { return std::string(info.param.name); });

// Callers racing on one pair: only one can pass each state test, so a thread
// is never suspended twice and every suspend that succeeded is undone by a
// resume that succeeded.
TEST_F(PairTest, ConcurrentCallersNeverSuspendAThreadTwice) {
    pair_open(pair, 20, 24);
    constexpr int callers = 4;
    constexpr int rounds = 2000;
    std::atomic<int> suspended{0};
    std::atomic<int> resumed{0};
    std::vector<std::thread> threads;
    threads.reserve(callers);
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back([&] {
            for (int round = 0; round < rounds; ++round) {
                suspended += pair_suspend(pair);
                resumed += pair_resume(pair);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    EXPECT_GT(suspended.load(), 0);
    EXPECT_EQ(suspended.load() - resumed.load(), pair.pair_state == PAIR_SUSPENDED ? 1 : 0);
    EXPECT_EQ(fake_platform().deepest_suspend, 1);
    EXPECT_EQ(count_of(20), suspended.load() - resumed.load());
    EXPECT_EQ(fake_platform().calls_outside_lock, 0);
}

}  // namespace
}  // namespace velmar::testing
