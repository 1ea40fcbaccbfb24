// Who calls matters: a thread of the pair that asks for the suspend is spared,
// and host threads calling at the same time are served one at a time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "behaviour_test.h"

namespace velmar_behaviour {
namespace {

// What the thread that calls into the library saw. Shared, so that a caller
// released late, after its test has given up on it, still writes somewhere.
struct caller_results {
    double opened = -1.0;
    double suspended = -1.0;
};

enum class member { caller, other };

struct caller_pair_case {
    const char* name;
    member first;
    member second;
    thread_id caller_offset;  // added to the caller's identifier wherever it is passed
};

void PrintTo(const caller_pair_case& c, std::ostream* out) {
    *out << c.name;
}

unsigned members(const caller_pair_case& pair, member which) {
    return static_cast<unsigned>(pair.first == which) + static_cast<unsigned>(pair.second == which);
}

// Waits for the test's word; bounded, so that a test that gave up ends.
void wait_for(const std::atomic<bool>& go) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!go.load() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class spared_caller_test : public behaviour_test,
                           public ::testing::WithParamInterface<caller_pair_case> {};

// The host may hold its own suspension of the caller; Resume must lower only
// the counts that the Suspend before it raised, and what that Suspend spared
// must not carry over to the next round, called from outside the pair.
TEST_P(spared_caller_test, SuspendSuspendsOnlyTheOtherThreadAndResumeOnlyWhatItSuspended) {
    const caller_pair_case& pair = GetParam();
    const worker& other = start_worker();
    auto results = std::make_shared<caller_results>();
    worker& caller = start_worker([this, results, pair, other_id = other.id_value()] {
        const auto own = static_cast<double>(current_thread_id() + pair.caller_offset);
        results->opened = velmar.open(pair.first == member::caller ? own : other_id,
                                      pair.second == member::caller ? own : other_id);
        results->suspended = velmar.suspend();
    });
    if (!caller.wait_for_task()) {
        ADD_FAILURE() << "the library suspended the thread that called velmar_suspend";
        ASSERT_TRUE(free_stuck(caller)) << "the calling thread is stuck in the library";
    }
    EXPECT_EQ(results->opened, 1.0);
    EXPECT_EQ(results->suspended, 1.0);
    EXPECT_TRUE(has_count(caller, 0));
    EXPECT_TRUE(has_count(other, members(pair, member::other)));

    if (host_can_suspend) {
        host_suspend(caller);
    }
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(has_count(caller, host_can_suspend ? 1 : 0)) << "the caller's count was lowered";
    EXPECT_TRUE(has_count(other, 0));
    if (host_can_suspend) {
        host_resume(caller);
    }

    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(has_count(caller, members(pair, member::caller)));
    EXPECT_TRUE(has_count(other, members(pair, member::other)));
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(has_count(caller, 0));
    EXPECT_TRUE(has_count(other, 0));
}

// The caller is recognised by its identifier, bits the platform ignores
// ignored; elsewhere an offset names another thread, not the caller.
INSTANTIATE_TEST_SUITE_P(
    callers, spared_caller_test,
    ::testing::ValuesIn(rows_where(
        std::vector<caller_pair_case>{{"caller_first", member::caller, member::other, 0},
                                      {"caller_first_plus_1", member::caller, member::other, 1},
                                      {"caller_first_plus_2", member::caller, member::other, 2},
                                      {"caller_first_plus_3", member::caller, member::other, 3},
                                      {"caller_second", member::other, member::caller, 0},
                                      {"caller_second_plus_3", member::other, member::caller, 3},
                                      {"caller_both", member::caller, member::caller, 0},
                                      {"caller_both_plus_1", member::caller, member::caller, 1}},
        [](const caller_pair_case& c) { return (c.caller_offset & ~ignored_id_bits) == 0; })),
    row_name{});

using earlier_cycle_test = behaviour_test;

// The cycle before, called from outside the pair, suspended the caller along
// with the other thread. Nothing of it may carry over into the caller's own
// cycle: its Resume must lower only the other thread's count.
TEST_F(earlier_cycle_test, CallersOwnCycleResumesOnlyWhatItSuspended) {
    auto go = std::make_shared<std::atomic<bool>>(false);
    auto results = std::make_shared<caller_results>();
    worker& caller = start_worker([this, go, results] {
        wait_for(*go);
        results->suspended = velmar.suspend();
    });
    const worker& other = start_worker();
    ASSERT_EQ(velmar.open(caller.id_value(), other.id_value()), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    ASSERT_TRUE(has_count(caller, 1));
    ASSERT_EQ(velmar.resume(), 1.0);
    ASSERT_TRUE(has_count(caller, 0));

    go->store(true);
    if (!caller.wait_for_task()) {
        ADD_FAILURE() << "the library suspended the thread that called velmar_suspend";
        ASSERT_TRUE(free_stuck(caller));
    }
    EXPECT_EQ(results->suspended, 1.0);
    EXPECT_TRUE(has_count(caller, 0));
    EXPECT_TRUE(has_count(other, 1));

    if (host_can_suspend) {
        host_suspend(caller);
    }
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(has_count(caller, host_can_suspend ? 1 : 0))
        << "Resume lowered a count that it did not raise";
    EXPECT_TRUE(has_count(other, 0));
    if (host_can_suspend) {
        host_resume(caller);
    }
    // One more round from outside: both counts are back at zero.
    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(has_count(caller, 1));
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(has_count(caller, 0));
    EXPECT_TRUE(has_count(other, 0));
}

// Shared between the test and its threads, see caller_results.
struct stress_state {
    std::atomic<bool> start{false};
    std::atomic<int> suspends_carried_out{0};
    std::atomic<int> resumes_carried_out{0};
};

using concurrent_callers_test = behaviour_test;

TEST_F(concurrent_callers_test, ChangeTheStateOneAtATime) {
    constexpr int callers = 4;
    constexpr int rounds = 200;
    const worker& a = start_worker();
    const worker& b = start_worker();
    ASSERT_EQ(velmar.open(a.id_value(), b.id_value()), 1.0);

    auto state = std::make_shared<stress_state>();
    count_watcher watcher(a, b);
    std::vector<const worker*> caller_threads;
    caller_threads.reserve(callers);
    for (int i = 0; i < callers; ++i) {
        caller_threads.push_back(&start_worker([this, state] {
            wait_for(state->start);
            int suspends = 0;
            int resumes = 0;
            for (int round = 0; round < rounds; ++round) {
                suspends += velmar.suspend() == 1.0 ? 1 : 0;
                resumes += velmar.resume() == 1.0 ? 1 : 0;
            }
            state->suspends_carried_out += suspends;
            state->resumes_carried_out += resumes;
        }));
    }
    state->start.store(true);
    const bool all_finished = std::all_of(caller_threads.begin(), caller_threads.end(),
                                          [](const worker* t) { return t->wait_for_task(); });
    const unsigned highest_count_seen = watcher.stop();
    ASSERT_TRUE(all_finished) << "a caller is stuck in the library";

    const int suspends = state->suspends_carried_out.load();
    const int resumes = state->resumes_carried_out.load();
    const int outstanding = suspends - resumes;
    EXPECT_GE(suspends, 1);
    ASSERT_TRUE(outstanding == 0 || outstanding == 1)
        << suspends << " suspends and " << resumes << " resumes were carried out";
    EXPECT_TRUE(has_count(a, static_cast<unsigned>(outstanding)));
    EXPECT_TRUE(has_count(b, static_cast<unsigned>(outstanding)));
    EXPECT_EQ(velmar.resume(), outstanding == 1 ? 1.0 : 0.0);
    EXPECT_TRUE(has_count(a, 0));
    EXPECT_TRUE(has_count(b, 0));
    EXPECT_LE(highest_count_seen, 1U) << "a thread of the pair was suspended twice";
    // Each thread's count is back at zero: one more round stops and frees both.
    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(has_count(a, 1));
    EXPECT_TRUE(has_count(b, 1));
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(has_count(a, 0));
    EXPECT_TRUE(has_count(b, 0));
}

// Shared between the test and the pair's own threads, see caller_results.
struct own_calls_state {
    std::atomic<bool> start{false};
    std::atomic<int> rounds_done{0};
    std::atomic<int> suspends_carried_out{0};
    std::atomic<int> resumes_refused{0};
};

using own_threads_calling_test = behaviour_test;

// The pair's own threads call the library, each sparing itself and stopping
// the other, which may be waiting for the library's lock just then. Suspend
// answers once the other thread has stopped, so it stops outside the lock:
// one that stopped inside it, having taken the lock after the suspension was
// asked for, could never be resumed by the other.
TEST_F(own_threads_calling_test, ThreadsOfThePairCallingTheLibraryNeverLockEachOtherOut) {
    constexpr int rounds = 200;
    auto state = std::make_shared<own_calls_state>();
    const auto calls = [this, state] {
        wait_for(state->start);
        for (int round = 0; round < rounds; ++round) {
            if (velmar.suspend() == 1.0) {
                state->suspends_carried_out.fetch_add(1);
                if (velmar.resume() != 1.0) {
                    state->resumes_refused.fetch_add(1);
                }
            }
            state->rounds_done.fetch_add(1);
        }
    };
    worker& a = start_worker(calls);
    worker& b = start_worker(calls);
    ASSERT_EQ(velmar.open(a.id_value(), b.id_value()), 1.0);
    state->start.store(true);
    // Locked out means no round ends within a hang guard; a slow machine, or
    // a sanitizer's pace, only makes the rounds take longer.
    int rounds_seen = -1;
    while (!a.wait_for_task() || !b.wait_for_task()) {
        const int rounds_now = state->rounds_done.load();
        if (rounds_now == rounds_seen) {
            ADD_FAILURE() << "the pair's threads locked each other out after " << rounds_now
                          << " rounds";
            ASSERT_TRUE(free_stuck(a) && free_stuck(b));
            return;
        }
        rounds_seen = rounds_now;
    }
    EXPECT_GE(state->suspends_carried_out.load(), 1);
    EXPECT_EQ(state->resumes_refused.load(), 0)
        << "a thread's own suspension was undone by the other thread";
    EXPECT_TRUE(has_count(a, 0));
    EXPECT_TRUE(has_count(b, 0));
    EXPECT_EQ(velmar.resume(), 0.0);
}

}  // namespace
}  // namespace velmar_behaviour
