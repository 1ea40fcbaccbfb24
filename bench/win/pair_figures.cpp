#include "bench/win/pair_figures.h"

#include <array>

namespace velmar::bench {

namespace {

// Every call of a cycle is a round trip to Wine's server, whose latency
// drifts: short rounds, many of them, let both sides meet the same drift.
constexpr comparison_plan cycle_plan{.rounds = 201, .batch = 10, .warmup_rounds = 2};

// The access the library asks for, so both sides open the same handles.
constexpr DWORD pair_access = THREAD_TERMINATE | THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT;

// A thread that was running has a previous suspend count of zero; anything
// else means the two sides are no longer doing the same work.
bool suspend_resumed_thread(HANDLE thread) {
    return SuspendThread(thread) == 0;
}
// Returns once the thread has stopped, as the library waits before it answers.
bool await_suspended_thread(HANDLE thread) {
    CONTEXT context;
    context.ContextFlags = CONTEXT_CONTROL;
    return GetThreadContext(thread, &context) != FALSE;
}
bool resume_suspended_thread(HANDLE thread) {
    return ResumeThread(thread) == 1;
}

// The timed loop of both sides, out of line and on a cache line of its own,
// so that its place in memory, and what the processor's front end makes of
// it, stays the same whatever else in this program changes. A batch of tens
// of microseconds dwarfs the timer's 100 ns resolution under Wine.
[[gnu::noinline, gnu::aligned(64)]] double seconds_of_calls(velmar_resume_fn call, int calls) {
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    for (int i = 0; i < calls; ++i) {
        if (call() != 0.0) {
            return -1.0;
        }
    }
    return seconds_since(start);
}

}  // namespace

paired_batches_result compare_refused(const velmar_library& velmar, const floor_library& floor) {
    velmar.discard();
    return compare_paired_batches(refused_plan, seconds_of_calls, velmar.resume, floor.call);
}

comparison compare_cycle(const velmar_library& velmar, const spinning_workers& workers) {
    std::array<HANDLE, 2> own = {OpenThread(pair_access, FALSE, workers.first_id()),
                                 OpenThread(pair_access, FALSE, workers.second_id())};
    velmar.open(static_cast<double>(workers.first_id()), static_cast<double>(workers.second_id()));
    comparison result;
    if (own[0] != nullptr && own[1] != nullptr) {
        result = compare_side_by_side(
            cycle_plan,
            [&velmar](int batch) {
                for (int i = 0; i < batch; ++i) {
                    if (velmar.suspend() != 1.0 || velmar.resume() != 1.0) {
                        return false;
                    }
                }
                return true;
            },
            [&own](int batch) {
                for (int i = 0; i < batch; ++i) {
                    const bool suspended =
                        suspend_resumed_thread(own[0]) && suspend_resumed_thread(own[1]) &&
                        await_suspended_thread(own[0]) && await_suspended_thread(own[1]);
                    const bool resumed =
                        resume_suspended_thread(own[0]) && resume_suspended_thread(own[1]);
                    if (!suspended || !resumed) {
                        return false;
                    }
                }
                return true;
            });
    }
    velmar.discard();
    for (HANDLE thread : own) {
        if (thread != nullptr) {
            CloseHandle(thread);
        }
    }
    return result;
}

}  // namespace velmar::bench
