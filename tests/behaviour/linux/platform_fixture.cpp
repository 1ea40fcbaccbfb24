/*
 * Supplies the threads and the child process that the tests aim the library at, and judges
 * suspension by whether a thread stands parked or moves on. Workers start through
 * start_worker_then, which wraps the task so that a shared flag is set before the thread turns to
 * its closing body. The has_count for a worker reads that flag to choose its evidence. The child
 * must still be alive when untouched comes to kill it.
 */
#include "platform_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <utility>

namespace velmar_behaviour {

using velmar_linux::eventually;
using velmar_linux::test_thread;

bool worker::wait_for_task() const {
    return eventually([this] { return task_done_->load(); });
}

other_process::other_process() : child_(fork()) {
    if (child_ == 0) {
        // A signal handler that returns would end the pause; _exit then leaves without running the
        // exit handlers that fork copied from the parent.
        pause();
        _exit(0);
    }
    EXPECT_GT(child_, 0) << "fork failed";
}

other_process::~other_process() {
    if (child_ > 0) {
        (void)untouched();
    }
}

::testing::AssertionResult other_process::untouched() {
    // Holds after a failed fork and on a second call, since child_ is -1 in both; kill(-1,
    // SIGKILL) would reach every process the test may signal.
    if (child_ <= 0) {
        return ::testing::AssertionFailure() << "no child process";
    }
    int status = 0;
    const bool lived = waitpid(child_, &status, WNOHANG) == 0;
    if (lived) {
        kill(child_, SIGKILL);
        waitpid(child_, &status, 0);
    }
    child_ = -1;
    // That the child lived at the poll is not enough: a signal that ends it between the poll and
    // the kill leaves its own number in status.
    if (lived && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the other process got a signal";
}

worker& behaviour_test::start_worker(std::function<void()> task) {
    return start_worker_then(std::move(task), test_thread::spin);
}

worker& behaviour_test::start_worker_then(std::function<void()> task, test_thread::body then) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    test_thread& thread =
        start_thread([task = std::move(task), then = std::move(then), done](test_thread& self) {
            if (task) {
                task();
            }
            // Must come before the closing body, which runs on until the test ends; wait_for_task
            // would time out otherwise.
            done->store(true);
            then(self);
        });
    // A deque that grows at its end keeps references to its elements valid, and callers hold on to
    // the one returned here.
    return workers_.emplace_back(thread, std::move(done));
}

std::array<const worker*, 3> behaviour_test::start_neighbouring_threads() {
    // The kernel hands identifiers out in order; other processes starting
    // meanwhile take some in between. Idle threads keep the cores free.
    constexpr int most_threads = 64;
    std::map<thread_id, const worker*> by_id;
    for (int started = 0; started < most_threads; ++started) {
        const worker& thread = start_worker_then({}, test_thread::idle);
        by_id.emplace(thread.id(), &thread);
        for (const auto& [id, middle] : by_id) {
            const auto below = by_id.find(id - 1);
            const auto above = by_id.find(id + 1);
            if (below != by_id.end() && above != by_id.end()) {
                return {below->second, middle, above->second};
            }
        }
    }
    return {nullptr, by_id.begin()->second, nullptr};
}

::testing::AssertionResult behaviour_test::has_count(const worker& thread, unsigned count) {
    const test_thread& observed = thread.thread();
    // Every count above zero passes on the same evidence: 2 is checked no more closely than 1.
    if (count > 0) {
        return observed.parks_eventually() ? ::testing::AssertionSuccess()
                                           : ::testing::AssertionFailure() << "not parked";
    }
    // A thread still in its task takes no steps; it only must not be parked.
    if (!thread.task_done()) {
        return eventually([&observed] { return !observed.parked(); })
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << "parked";
    }
    if (!observed.moves_eventually()) {
        return ::testing::AssertionFailure() << "stands still";
    }
    return observed.parked() ? ::testing::AssertionFailure() << "parked"
                             : ::testing::AssertionSuccess();
}

::testing::AssertionResult behaviour_test::has_count(thread_id thread, unsigned count) const {
    const velmar_linux::velmar_library& library = velmar;
    const auto in_library = [&library](std::uintptr_t address) { return library.holds(address); };
    const auto tid = static_cast<pid_t>(thread);
    const bool expect_parked = count > 0;
    // Zero asks only that the thread is not parked, not that it moves, so a main thread that waits
    // for its helper passes.
    if (eventually([&] { return velmar_linux::is_parked(tid, in_library) == expect_parked; })) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << (expect_parked ? "not parked" : "parked");
}

void behaviour_test::host_suspend(const worker& /*thread*/) {
    ADD_FAILURE() << "a host cannot suspend a thread itself on Linux";
}

void behaviour_test::host_resume(const worker& /*thread*/) {
    ADD_FAILURE() << "a host cannot resume a thread itself on Linux";
}

thread_id behaviour_test::current_thread_id() {
    return static_cast<thread_id>(gettid());
}

}  // namespace velmar_behaviour
