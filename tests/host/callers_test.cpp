// Who calls matters: a thread of the pair that asks for the suspend is spared,
// and host threads calling at the same time are served one at a time.
#include <algorithm>
#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace velmar_host {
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
    DWORD caller_offset;  // added to the caller's identifier wherever it is passed
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const caller_pair_case& c, std::ostream* out) {
    *out << c.name;
}

class calling_thread_test : public host_test {
  protected:
    // Starts a thread that opens the pair (with the caller's own identifier
    // where asked) and suspends it, and waits a bounded time for it. A caller
    // that the library suspended is freed and fails the test. Null when it
    // cannot be freed: it may hold the library's lock, so the test must stop.
    const host_thread* open_and_suspend_from_caller(const caller_pair_case& pair,
                                                    const host_thread& other) {
        auto results = std::make_shared<caller_results>();
        const double other_id = other.id_value();
        velmar_dll& library = velmar;
        const host_thread* const caller = &start_thread([results, pair, other_id, &library] {
            const auto own = static_cast<double>(GetCurrentThreadId() + pair.caller_offset);
            results->opened = library.open(pair.first == member::caller ? own : other_id,
                                           pair.second == member::caller ? own : other_id);
            results->suspended = library.suspend();
        });
        bool finished = caller->wait_for_task();
        if (!finished) {
            ADD_FAILURE() << "the library suspended the thread that called velmar_suspend";
            // Once for each thread of the pair, at most.
            for (int member_index = 0; member_index < 2 && !finished; ++member_index) {
                caller->resume_fully();
                finished = caller->wait_for_task();
            }
        }
        if (!finished) {
            ADD_FAILURE() << "the calling thread is stuck in the library";
            return nullptr;
        }
        EXPECT_EQ(results->opened, 1.0);
        EXPECT_EQ(results->suspended, 1.0);
        return caller;
    }
};

class spared_caller_test : public calling_thread_test,
                           public ::testing::WithParamInterface<caller_pair_case> {};

TEST_P(spared_caller_test, SuspendSuspendsOnlyTheOtherThread) {
    const caller_pair_case& pair = GetParam();
    const host_thread& other = start_thread();
    const host_thread* const caller_thread = open_and_suspend_from_caller(pair, other);
    ASSERT_NE(caller_thread, nullptr);
    const host_thread& caller = *caller_thread;
    const DWORD other_members = static_cast<DWORD>(pair.first == member::other) +
                                static_cast<DWORD>(pair.second == member::other);
    EXPECT_EQ(caller.suspend_count(), 0U);
    EXPECT_EQ(other.suspend_count(), other_members);

    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_EQ(caller.suspend_count(), 0U);
    EXPECT_EQ(other.suspend_count(), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    callers, spared_caller_test,
    ::testing::Values(caller_pair_case{"caller_first", member::caller, member::other, 0},
                      caller_pair_case{"caller_first_plus_1", member::caller, member::other, 1},
                      caller_pair_case{"caller_first_plus_2", member::caller, member::other, 2},
                      caller_pair_case{"caller_first_plus_3", member::caller, member::other, 3},
                      caller_pair_case{"caller_second", member::other, member::caller, 0},
                      caller_pair_case{"caller_second_plus_3", member::other, member::caller, 3},
                      caller_pair_case{"caller_both", member::caller, member::caller, 1}),
    [](const auto& info) { return std::string(info.param.name); });

class resume_after_spared_caller_test : public calling_thread_test,
                                        public ::testing::WithParamInterface<caller_pair_case> {};

// The host may hold its own suspension of the caller; Resume must lower only
// the counts that the Suspend before it raised.
TEST_P(resume_after_spared_caller_test, LeavesTheCallersCountToItsOwner) {
    const host_thread& other = start_thread();
    const host_thread* const caller_thread = open_and_suspend_from_caller(GetParam(), other);
    ASSERT_NE(caller_thread, nullptr);
    const host_thread& caller = *caller_thread;
    ASSERT_EQ(SuspendThread(caller.handle()), 0U);

    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_EQ(caller.suspend_count(), 1U);
    EXPECT_EQ(other.suspend_count(), 0U);
    ASSERT_EQ(ResumeThread(caller.handle()), 1U);

    // Called from a thread outside the pair, Suspend spares no one, and what
    // the caller's Suspend spared must not carry over to this Resume.
    EXPECT_EQ(velmar.suspend(), 1.0);
    const DWORD caller_members = GetParam().second == member::caller ? 2 : 1;
    EXPECT_EQ(caller.suspend_count(), caller_members);
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_EQ(caller.suspend_count(), 0U);
    EXPECT_EQ(other.suspend_count(), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    callers, resume_after_spared_caller_test,
    ::testing::Values(caller_pair_case{"caller_and_other", member::caller, member::other, 0},
                      caller_pair_case{"caller_twice", member::caller, member::caller, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A thread of the pair whose Suspend call waits for the test's word.
struct waiting_caller {
    waiting_caller() : go(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~waiting_caller() { CloseHandle(go); }
    waiting_caller(const waiting_caller&) = delete;
    waiting_caller& operator=(const waiting_caller&) = delete;
    waiting_caller(waiting_caller&&) = delete;
    waiting_caller& operator=(waiting_caller&&) = delete;

    HANDLE go;
    double suspended = -1.0;
};

using earlier_cycle_test = host_test;

// The cycle before, called from outside the pair, suspended the caller along
// with the other thread. Nothing of it may carry over into the caller's own
// cycle: its Resume must lower only the other thread's count and leave the
// host's own suspension of the caller alone.
TEST_F(earlier_cycle_test, CallersOwnCycleResumesOnlyWhatItSuspended) {
    auto call = std::make_shared<waiting_caller>();
    ASSERT_NE(call->go, nullptr);
    velmar_dll& library = velmar;
    const host_thread& caller = start_thread([call, &library] {
        WaitForSingleObject(call->go, hang_guard_ms);
        call->suspended = library.suspend();
    });
    const host_thread& other = start_thread();
    ASSERT_EQ(velmar.open(caller.id_value(), other.id_value()), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    ASSERT_EQ(caller.suspend_count(), 1U);
    ASSERT_EQ(velmar.resume(), 1.0);
    ASSERT_EQ(caller.suspend_count(), 0U);

    SetEvent(call->go);
    if (!caller.wait_for_task()) {
        caller.resume_fully();
        FAIL() << "the library suspended the thread that called velmar_suspend";
    }
    EXPECT_EQ(call->suspended, 1.0);
    EXPECT_EQ(caller.suspend_count(), 0U);
    EXPECT_EQ(other.suspend_count(), 1U);

    ASSERT_EQ(SuspendThread(caller.handle()), 0U);
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_EQ(caller.suspend_count(), 1U) << "Resume lowered a count that it did not raise";
    EXPECT_EQ(other.suspend_count(), 0U);
    caller.resume_fully();
}

// Shared between the test and its threads, see caller_results.
struct stress_state {
    stress_state() : start(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~stress_state() { CloseHandle(start); }
    stress_state(const stress_state&) = delete;
    stress_state& operator=(const stress_state&) = delete;
    stress_state(stress_state&&) = delete;
    stress_state& operator=(stress_state&&) = delete;

    HANDLE start;
    std::atomic<int> suspends_carried_out{0};
    std::atomic<int> resumes_carried_out{0};
    std::atomic<bool> stop_watching{false};
    std::atomic<DWORD> highest_count_seen{0};
};

using concurrent_callers_test = host_test;

TEST_F(concurrent_callers_test, ChangeTheStateOneAtATime) {
    constexpr int callers = 4;
    constexpr int rounds = 300;
    const host_thread& a = start_thread();
    const host_thread& b = start_thread();
    ASSERT_EQ(velmar.open(a.id_value(), b.id_value()), 1.0);

    auto state = std::make_shared<stress_state>();
    ASSERT_NE(state->start, nullptr);
    // Reading a count raises it by one for a moment, so only one watcher.
    const host_thread& watcher =
        start_thread([state, a_handle = a.handle(), b_handle = b.handle()] {
            while (!state->stop_watching.load()) {
                for (HANDLE thread : {a_handle, b_handle}) {
                    const DWORD count = SuspendThread(thread);
                    ResumeThread(thread);
                    if (count > state->highest_count_seen.load()) {
                        state->highest_count_seen.store(count);
                    }
                }
            }
        });

    std::vector<const host_thread*> caller_threads;
    caller_threads.reserve(callers);
    velmar_dll& library = velmar;
    for (int i = 0; i < callers; ++i) {
        caller_threads.push_back(&start_thread([state, &library] {
            WaitForSingleObject(state->start, hang_guard_ms);
            int suspends = 0;
            int resumes = 0;
            for (int round = 0; round < rounds; ++round) {
                suspends += library.suspend() == 1.0 ? 1 : 0;
                resumes += library.resume() == 1.0 ? 1 : 0;
            }
            state->suspends_carried_out += suspends;
            state->resumes_carried_out += resumes;
        }));
    }
    SetEvent(state->start);
    const bool all_finished = std::all_of(caller_threads.begin(), caller_threads.end(),
                                          [](const host_thread* t) { return t->wait_for_task(); });
    state->stop_watching.store(true);
    ASSERT_TRUE(watcher.wait_for_task());
    ASSERT_TRUE(all_finished) << "a caller is stuck in the library";

    const int suspends = state->suspends_carried_out.load();
    const int resumes = state->resumes_carried_out.load();
    const int outstanding = suspends - resumes;
    EXPECT_GE(suspends, 1);
    ASSERT_TRUE(outstanding == 0 || outstanding == 1)
        << suspends << " suspends and " << resumes << " resumes were carried out";
    EXPECT_EQ(a.suspend_count(), static_cast<DWORD>(outstanding));
    EXPECT_EQ(b.suspend_count(), static_cast<DWORD>(outstanding));
    EXPECT_EQ(velmar.resume(), outstanding == 1 ? 1.0 : 0.0);
    EXPECT_EQ(a.suspend_count(), 0U);
    EXPECT_EQ(b.suspend_count(), 0U);
    EXPECT_LE(state->highest_count_seen.load(), 1U) << "a thread of the pair was suspended twice";
}

}  // namespace
}  // namespace velmar_host
