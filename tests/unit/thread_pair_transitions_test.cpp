// Every state against every operation: the new state, the status and the
// exact platform calls, in order.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/unit/pair_fixture.h"

namespace velmar::testing {
namespace {

// One row: the pair is brought into `from`, `operation` runs once, and `calls` lists only what
// that run recorded.
struct transition {
    const char* name;
    std::int32_t from;
    int (*operation)(thread_pair&);
    std::int32_t to;
    int status;
    std::vector<std::string> calls;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const transition& c, std::ostream* out) {
    *out << c.name;
}

// pair_open takes two identifiers, so this gives it the one-argument shape the table's function
// pointer needs. 28 and 32 differ from the 20 and 24 of enter_state, so a replaced pair shows in
// the calls.
int open_28_and_32(thread_pair& pair) {
    return pair_open(pair, 28, 32);
}

// The function-local static is built on first use, so it is ready when the suite is instantiated
// during static initialization. Handle numbers run on from enter_state: from PAIR_NONE an open
// gives H1 and H2; from the other states those are already taken, and the new handles are H3 and
// H4.
const std::vector<transition>& transitions() {
    static const std::vector<transition> table = {
        {"none_open", PAIR_NONE, open_28_and_32, PAIR_OPEN, 1, {"open(28)=H1", "open(32)=H2"}},
        {"none_discard", PAIR_NONE, pair_discard, PAIR_OPEN, 1, {}},
        {"none_suspend", PAIR_NONE, pair_suspend, PAIR_NONE, 0, {}},
        {"none_resume", PAIR_NONE, pair_resume, PAIR_NONE, 0, {}},

        {"open_open",
         PAIR_OPEN,
         open_28_and_32,
         PAIR_OPEN,
         1,
         {"close(H1)", "close(H2)", "open(28)=H3", "open(32)=H4"}},
        {"open_discard", PAIR_OPEN, pair_discard, PAIR_OPEN, 1, {"close(H1)", "close(H2)"}},
        {"open_suspend",
         PAIR_OPEN,
         pair_suspend,
         PAIR_SUSPENDED,
         1,
         {"suspend(H1)", "suspend(H2)", "await(H1)", "await(H2)"}},
        {"open_resume", PAIR_OPEN, pair_resume, PAIR_OPEN, 0, {}},

        // Replacing or dropping a suspended pair closes its handles but never
        // resumes its threads.
        {"suspended_open",
         PAIR_SUSPENDED,
         open_28_and_32,
         PAIR_OPEN,
         1,
         {"close(H1)", "close(H2)", "open(28)=H3", "open(32)=H4"}},
        {"suspended_discard",
         PAIR_SUSPENDED,
         pair_discard,
         PAIR_OPEN,
         1,
         {"close(H1)", "close(H2)"}},
        {"suspended_suspend", PAIR_SUSPENDED, pair_suspend, PAIR_SUSPENDED, 0, {}},
        {"suspended_resume",
         PAIR_SUSPENDED,
         pair_resume,
         PAIR_OPEN,
         1,
         {"resume(H1)", "resume(H2)"}},
    };
    return table;
}

class TransitionTest : public PairTest, public ::testing::WithParamInterface<transition> {};

TEST_P(TransitionTest, MovesToStateWithStatusAndCalls) {
    const transition& t = GetParam();
    enter_state(t.from);
    // Copied after enter_state, so it holds the handles the operation starts from.
    const thread_pair before = pair;

    EXPECT_EQ(t.operation(pair), t.status);

    EXPECT_EQ(pair.pair_state, t.to);
    EXPECT_EQ(take_calls(), t.calls);
    EXPECT_EQ(fake_platform().calls_outside_lock, 0);
    // Status 0 belongs to Suspend outside PAIR_OPEN and Resume outside PAIR_SUSPENDED.
    if (t.status == 0) {
        // A refusal leaves the record exactly as it was.
        EXPECT_EQ(pair.first_thread, before.first_thread);
        EXPECT_EQ(pair.second_thread, before.second_thread);
    }
}

// The row names become part of the test names, so each must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(EveryStateAndOperation, TransitionTest, ::testing::ValuesIn(transitions()),
                         [](const ::testing::TestParamInfo<transition>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velmar::testing
