#include "bench/win/pair_figures.h"

#include <array>

namespace velmar::bench {

namespace {

// A refused call takes nanoseconds: rounds of many calls dwarf the timer's
// 100 ns resolution under Wine.
constexpr comparison_plan refused_plan{.rounds = 31, .batch = 200000, .warmup_rounds = 2};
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

}  // namespace

comparison compare_refused(const velmar_library& velmar, const floor_library& floor) {
    const auto refuse = [](velmar_resume_fn call) {
        return [call](int batch) {
            for (int i = 0; i < batch; ++i) {
                if (call() != 0.0) {
                    return false;
                }
            }
            return true;
        };
    };
    velmar.discard();
    return compare_side_by_side(refused_plan, refuse(velmar.resume), refuse(floor.call));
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
