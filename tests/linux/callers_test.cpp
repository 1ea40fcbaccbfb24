// Who calls matters: a thread of the pair that asks for the suspend is spared,
// and host threads calling at the same time are served one at a time.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace velmar_linux {
namespace {

// What the thread that calls into the library saw. Shared, so that a caller
// released late, after its test has given up on it, still writes somewhere.
struct caller_results {
    std::atomic<bool> done{false};
    double opened = -1.0;
    double suspended = -1.0;
};

enum class member { caller, other };

struct caller_pair_case {
    const char* name;
    member first;
    member second;
};

void PrintTo(const caller_pair_case& c, std::ostream* out) {
    *out << c.name;
}

class spared_caller_test : public host_test,
                           public ::testing::WithParamInterface<caller_pair_case> {};

TEST_P(spared_caller_test, SuspendParksOnlyTheOtherThreadAndResumeLowersOnlyWhatItRaised) {
    const caller_pair_case& pair = GetParam();
    const test_thread& other = start_thread();
    auto results = std::make_shared<caller_results>();
    const double other_id = other.id_value();
    velmar_library& library = velmar;
    const test_thread& caller =
        start_thread([results, pair, other_id, &library](test_thread& self) {
            const auto own = static_cast<double>(gettid());
            results->opened = library.open(pair.first == member::caller ? own : other_id,
                                           pair.second == member::caller ? own : other_id);
            results->suspended = library.suspend();
            results->done.store(true);
            test_thread::spin(self);
        });
    ASSERT_TRUE(eventually([&] { return results->done.load(); }))
        << "the library parked the thread that called velmar_suspend";
    EXPECT_EQ(results->opened, 1.0);
    EXPECT_EQ(results->suspended, 1.0);
    EXPECT_TRUE(caller.moves_eventually());
    if (pair.first == member::other || pair.second == member::other) {
        EXPECT_TRUE(other.parks_eventually());
    }

    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(caller.moves_eventually());
    EXPECT_TRUE(other.moves_eventually());

    // Called from outside the pair, Suspend spares no one, and one Resume
    // lets everyone go: the caller's spared count was never lowered below
    // zero, nor carried over.
    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(caller.parks_eventually());
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(caller.moves_eventually());
    EXPECT_TRUE(other.moves_eventually());
}

INSTANTIATE_TEST_SUITE_P(
    callers, spared_caller_test,
    ::testing::Values(caller_pair_case{"caller_first", member::caller, member::other},
                      caller_pair_case{"caller_second", member::other, member::caller},
                      caller_pair_case{"caller_both", member::caller, member::caller}),
    [](const auto& info) { return std::string(info.param.name); });

// Shared between the test and its threads, see caller_results.
struct stress_state {
    std::atomic<bool> start{false};
    std::atomic<int> suspends_carried_out{0};
    std::atomic<int> resumes_carried_out{0};
    std::atomic<int> callers_done{0};
};

using concurrent_callers_test = host_test;

TEST_F(concurrent_callers_test, ChangeTheStateOneAtATime) {
    constexpr int callers = 4;
    constexpr int rounds = 200;
    const test_thread& a = start_thread();
    const test_thread& b = start_thread();
    ASSERT_EQ(velmar.open(a.id_value(), b.id_value()), 1.0);

    auto state = std::make_shared<stress_state>();
    velmar_library& library = velmar;
    for (int i = 0; i < callers; ++i) {
        start_thread([state, &library](test_thread& self) {
            while (!state->start.load()) {
            }
            int suspends = 0;
            int resumes = 0;
            for (int round = 0; round < rounds; ++round) {
                suspends += library.suspend() == 1.0 ? 1 : 0;
                resumes += library.resume() == 1.0 ? 1 : 0;
            }
            state->suspends_carried_out += suspends;
            state->resumes_carried_out += resumes;
            state->callers_done.fetch_add(1);
            test_thread::spin(self);
        });
    }
    state->start.store(true);
    ASSERT_TRUE(eventually([&] { return state->callers_done.load() == callers; }))
        << "a caller is stuck in the library";

    const int suspends = state->suspends_carried_out.load();
    const int outstanding = suspends - state->resumes_carried_out.load();
    EXPECT_GE(suspends, 1);
    ASSERT_TRUE(outstanding == 0 || outstanding == 1)
        << suspends << " suspends and " << state->resumes_carried_out.load()
        << " resumes were carried out";
    if (outstanding == 1) {
        EXPECT_TRUE(a.parks_eventually());
        EXPECT_TRUE(b.parks_eventually());
    }
    EXPECT_EQ(velmar.resume(), outstanding == 1 ? 1.0 : 0.0);
    EXPECT_TRUE(a.moves_eventually());
    EXPECT_TRUE(b.moves_eventually());
    // Each thread's count is back at zero: one more round parks and frees both.
    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(a.parks_eventually());
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(a.moves_eventually());
    EXPECT_TRUE(b.moves_eventually());
}

// The pair's own threads call the library, each sparing itself and parking
// the other, which may be waiting for the library's lock or holding it just
// then. A thread must never be left parked inside the lock: the other one
// could then not resume it.
TEST_F(concurrent_callers_test, ThreadsOfThePairCallingTheLibraryNeverLockEachOtherOut) {
    constexpr int rounds = 200;
    auto state = std::make_shared<stress_state>();
    velmar_library& library = velmar;
    const auto caller = [state, &library](test_thread& self) {
        while (!state->start.load()) {
        }
        for (int round = 0; round < rounds; ++round) {
            if (library.suspend() == 1.0) {
                state->suspends_carried_out.fetch_add(1);
                EXPECT_EQ(library.resume(), 1.0);
            }
        }
        state->callers_done.fetch_add(1);
        test_thread::spin(self);
    };
    const test_thread& a = start_thread(caller);
    const test_thread& b = start_thread(caller);
    ASSERT_EQ(velmar.open(a.id_value(), b.id_value()), 1.0);
    state->start.store(true);
    ASSERT_TRUE(eventually([&] { return state->callers_done.load() == 2; }))
        << "the pair's threads locked each other out";
    EXPECT_GE(state->suspends_carried_out.load(), 1);
    EXPECT_TRUE(a.moves_eventually());
    EXPECT_TRUE(b.moves_eventually());
    EXPECT_EQ(velmar.resume(), 0.0);
}

}  // namespace
}  // namespace velmar_linux
