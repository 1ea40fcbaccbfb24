// Calls that a signal handler makes inside a call of its own thread, which
// holds the lock: they can never wait for it. A Suspend or Resume there is
// refused and touches nothing; an Open or Discard answers 1 and is put in
// place by the interrupted call before it returns, the latest of several
// winning, as though each had come just after it.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/unit/pair_fixture.h"

namespace velmar::testing {
namespace {

using calls = std::vector<std::string>;
using operation = std::function<int(thread_pair&)>;

struct nested_case {
    const char* name;
    std::int32_t state_before;  // the pair (20, 24) in this state
    operation outer;
    std::vector<operation> nested;
    std::vector<int> nested_answers;
    calls recorded;  // everything the outer call did, the nested calls' pairs included
    std::int32_t state_after;
    platform::thread_id first_after;
    platform::thread_id second_after;
};

void PrintTo(const nested_case& c, std::ostream* out) {
    *out << c.name;
}

int suspend(thread_pair& pair) {
    return pair_suspend(pair);
}
int resume(thread_pair& pair) {
    return pair_resume(pair);
}
int discard(thread_pair& pair) {
    return pair_discard(pair);
}
operation open(platform::thread_id first, platform::thread_id second) {
    return [first, second](thread_pair& pair) { return pair_open(pair, first, second); };
}

class NestedCallTest : public PairTest, public ::testing::WithParamInterface<nested_case> {};

TEST_P(NestedCallTest, NeverWaitsAndAnswersAsThoughMadeAfterTheInterruptedCall) {
    const nested_case& c = GetParam();
    enter_state(c.state_before);
    std::vector<int> answers;
    fake_platform().interrupt_inside_lock = [&] {
        for (const operation& call : c.nested) {
            answers.push_back(call(pair));
        }
    };

    EXPECT_EQ(c.outer(pair), 1);
    EXPECT_EQ(answers, c.nested_answers);
    EXPECT_EQ(take_calls(), c.recorded);
    EXPECT_EQ(pair.pair_state, c.state_after);
    EXPECT_EQ(pair.first_id, c.first_after);
    EXPECT_EQ(pair.second_id, c.second_after);
    // Nothing is left for a later call to find.
    EXPECT_EQ(pair_suspend(pair), c.state_after == PAIR_OPEN ? 1 : 0);
}

calls suspend_both() {
    return {"suspend(H1)", "suspend(H2)", "await(H1)", "await(H2)"};
}

INSTANTIATE_TEST_SUITE_P(
    Calls, NestedCallTest,
    ::testing::Values(nested_case{"resume_inside_suspend",
                                  PAIR_OPEN,
                                  suspend,
                                  {resume},
                                  {0},
                                  suspend_both(),
                                  PAIR_SUSPENDED,
                                  20,
                                  24},
                      nested_case{"suspend_inside_suspend",
                                  PAIR_OPEN,
                                  suspend,
                                  {suspend},
                                  {0},
                                  suspend_both(),
                                  PAIR_SUSPENDED,
                                  20,
                                  24},
                      nested_case{"suspend_inside_resume",
                                  PAIR_SUSPENDED,
                                  resume,
                                  {suspend},
                                  {0},
                                  {"resume(H1)", "resume(H2)"},
                                  PAIR_OPEN,
                                  20,
                                  24},
                      nested_case{"open_inside_suspend",
                                  PAIR_OPEN,
                                  suspend,
                                  {open(28, 32)},
                                  {1},
                                  {"suspend(H1)", "suspend(H2)", "await(H1)", "await(H2)",
                                   "close(H1)", "close(H2)", "open(28)=H3", "open(32)=H4"},
                                  PAIR_OPEN,
                                  28,
                                  32},
                      nested_case{"discard_inside_resume",
                                  PAIR_SUSPENDED,
                                  resume,
                                  {discard},
                                  {1},
                                  {"resume(H1)", "resume(H2)", "close(H1)", "close(H2)"},
                                  PAIR_OPEN,
                                  0,
                                  0},
                      nested_case{"open_then_discard_inside_open",
                                  PAIR_NONE,
                                  open(20, 24),
                                  {open(28, 32), discard},
                                  {1, 1},
                                  {"open(20)=H1", "open(24)=H2", "close(H1)", "close(H2)"},
                                  PAIR_OPEN,
                                  0,
                                  0},
                      nested_case{"discard_then_open_inside_discard",
                                  PAIR_OPEN,
                                  discard,
                                  {discard, open(28, 32), suspend},
                                  {1, 1, 0},
                                  {"close(H1)", "close(H2)", "open(28)=H3", "open(32)=H4"},
                                  PAIR_OPEN,
                                  28,
                                  32}),
    [](const ::testing::TestParamInfo<nested_case>& info) { return std::string(info.param.name); });

// A handler may also run as the interrupted call lets go of the lock, once
// the call has put in place what was asked before. An Open or Discard made
// then still finds the lock held by its own thread: the call takes the lock
// again and puts it in place, so that it is not lost.
TEST_F(PairTest, AnOpenOrDiscardAskedAsTheLockIsLetGoIsStillPutInPlace) {
    struct release_case {
        const char* name;
        operation nested;
        platform::thread_id first_after;
        platform::thread_id second_after;
    };
    for (const release_case& c :
         {release_case{"open", open(28, 32), 28, 32}, release_case{"discard", discard, 0, 0}}) {
        SCOPED_TRACE(c.name);
        reset_fake_platform();
        pair = thread_pair{};
        enter_state(PAIR_SUSPENDED);
        int answer = -1;
        fake_platform().interrupt_inside_unlock = [&] { answer = c.nested(pair); };

        EXPECT_EQ(pair_resume(pair), 1);
        EXPECT_EQ(answer, 1);
        EXPECT_EQ(pair.pair_state, PAIR_OPEN);
        EXPECT_EQ(pair.first_id, c.first_after);
        EXPECT_EQ(pair.second_id, c.second_after);
        EXPECT_EQ(fake_platform().calls_outside_lock, 0);
    }
}

}  // namespace
}  // namespace velmar::testing
