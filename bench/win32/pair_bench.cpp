// What Velmar.dll costs a host over making the same kernel32 calls itself:
// a suspend and resume of a pair of running threads, and an open and discard
// of the pair. Prints the medians of both sides and their ratio; only the
// ratio means anything beyond this machine and this Wine.
#include <windows.h>

#include <array>
#include <cstdio>
#include <iostream>

#include "bench/win32/side_by_side.h"
#include "bench/win32/spinning_workers.h"
#include "bench/win32/velmar_library.h"

namespace {

using velmar::bench::compare_side_by_side;
using velmar::bench::comparison;
using velmar::bench::comparison_plan;
using velmar::bench::spinning_workers;
using velmar::bench::velmar_library;

// Each side runs 2 + 31 rounds of 200 operations, 6600 in all, of which 6200 count. An odd number
// of rounds makes the median a time that was really measured rather than a mean of two.
constexpr comparison_plan plan{.rounds = 31, .batch = 200, .warmup_rounds = 2};

// The access the library asks for, so both sides open the same handles.
constexpr DWORD pair_access = THREAD_TERMINATE | THREAD_SUSPEND_RESUME;

// A thread that was running has a previous suspend count of zero; anything
// else means the two sides are no longer doing the same work.
bool suspend_resumed_thread(HANDLE thread) {
    return SuspendThread(thread) == 0;
}
// A previous count of one means this call brought it to zero and the thread runs again, which the
// next suspend relies on.
bool resume_suspended_thread(HANDLE thread) {
    return ResumeThread(thread) == 1;
}

// Both sides act on the same two threads, so each operation has to leave them running for
// whichever side comes next. The handles of both sides are opened before the rounds begin, which
// keeps the cost of opening out of these figures.
comparison compare_suspend_resume(const velmar_library& velmar, const spinning_workers& workers) {
    std::array<HANDLE, 2> own = {OpenThread(pair_access, FALSE, workers.first_id()),
                                 OpenThread(pair_access, FALSE, workers.second_id())};
    velmar.open(static_cast<double>(workers.first_id()), static_cast<double>(workers.second_id()));
    comparison result;
    // Without both handles the result keeps its default completed = false, and print_row shows the
    // row as failed.
    if (own[0] != nullptr && own[1] != nullptr) {
        result = compare_side_by_side(
            plan,
            [&velmar](int batch) {
                for (int i = 0; i < batch; ++i) {
                    // The || skips the resume when the suspend did not return 1.0. A false from
                    // either side ends the whole comparison, not just this round.
                    if (velmar.suspend() != 1.0 || velmar.resume() != 1.0) {
                        return false;
                    }
                }
                return true;
            },
            [&own](int batch) {
                for (int i = 0; i < batch; ++i) {
                    // Both threads are suspended before either is resumed, so that the pair is
                    // stopped together as one operation.
                    const bool suspended =
                        suspend_resumed_thread(own[0]) && suspend_resumed_thread(own[1]);
                    // Tried even when a suspend reported failure, so the outcome is judged only
                    // after both steps. A thread still left suspended here is resumed by the
                    // destructor of spinning_workers.
                    const bool resumed =
                        resume_suspended_thread(own[0]) && resume_suspended_thread(own[1]);
                    if (!suspended || !resumed) {
                        return false;
                    }
                }
                return true;
            });
    }
    // Reached after a failed comparison too, so the pair opened above does not carry over into
    // compare_open_discard.
    velmar.discard();
    for (HANDLE thread : own) {
        if (thread != nullptr) {
            CloseHandle(thread);
        }
    }
    return result;
}

// Times taking and giving up the pair, with no suspend in between, so the workers keep spinning
// throughout. Every operation starts with nothing open and ends the same way, which lets the
// rounds of both sides alternate freely.
comparison compare_open_discard(const velmar_library& velmar, const spinning_workers& workers) {
    const DWORD first = workers.first_id();
    const DWORD second = workers.second_id();
    // Converted once, outside the timed loops. A double holds every 32-bit id exactly, so the
    // library receives the same ids as OpenThread does.
    const auto first_value = static_cast<double>(first);
    const auto second_value = static_cast<double>(second);
    return compare_side_by_side(
        plan,
        [&velmar, first_value, second_value](int batch) {
            for (int i = 0; i < batch; ++i) {
                if (velmar.open(first_value, second_value) != 1.0 || velmar.discard() != 1.0) {
                    return false;
                }
            }
            return true;
        },
        [first, second](int batch) {
            for (int i = 0; i < batch; ++i) {
                HANDLE first_thread = OpenThread(pair_access, FALSE, first);
                HANDLE second_thread = OpenThread(pair_access, FALSE, second);
                const bool opened = first_thread != nullptr && second_thread != nullptr;
                const bool closed =
                    CloseHandle(first_thread) != FALSE && CloseHandle(second_thread) != FALSE;
                if (!opened || !closed) {
                    return false;
                }
            }
            return true;
        });
}

// A failed comparison has zeros for both medians, and its ratio would be 0 / 0, hence the early
// return. Otherwise medians of 1500 and 1200 ns print a ratio of 1.25, meaning that A took a
// quarter longer.
void print_row(const char* operation, const comparison& result) {
    if (!result.completed) {
        std::printf("%-28s %14s %14s %7s\n", operation, "failed", "failed", "-");
        return;
    }
    // Eleven digits plus " ns" fill the same 14 columns as the headings and the failed row.
    std::printf("%-28s %11.0f ns %11.0f ns %7.2f\n", operation, result.a_median_ns,
                result.b_median_ns, result.ratio());
}

}  // namespace

// velmar is declared before workers, so on return the threads are stopped and joined first and the
// DLL is unloaded last.
int main() {
    const velmar_library velmar("Velmar.dll");
    if (!velmar.loaded()) {
        std::cerr << "Velmar.dll or one of its entry points was not found\n";
        return 1;
    }
    const spinning_workers workers;
    if (!workers.started()) {
        std::cerr << "the worker threads could not be started\n";
        return 1;
    }

    const comparison suspend_resume = compare_suspend_resume(velmar, workers);
    // Runs even if the first comparison failed, so the table has both rows either way.
    const comparison open_discard = compare_open_discard(velmar, workers);

    std::printf("Velmar.dll (A) against the same kernel32 calls made by the host (B)\n");
    std::printf("medians of %d alternating rounds of %d operations each, per operation\n\n",
                plan.rounds, plan.batch);
    std::printf("%-28s %14s %14s %7s\n", "operation", "A: Velmar.dll", "B: kernel32", "A/B");
    print_row("suspend + resume, 2 threads", suspend_resume);
    print_row("open + discard, 2 threads", open_discard);
    // A failed row still gets printed, but the exit code tells a calling script that the figures
    // are incomplete.
    return suspend_resume.completed && open_discard.completed ? 0 : 1;
}
