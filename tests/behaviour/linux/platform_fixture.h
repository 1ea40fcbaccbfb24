// The behaviour suite's view of Linux: libvelmar.so loaded with dlopen,
// threads of the test's own, and whether a thread stands parked in the
// library or moves on, read from /proc. A count above one does not show; that
// a thread stays parked while its count is above zero is what shows it.
#ifndef VELMAR_TESTS_BEHAVIOUR_LINUX_PLATFORM_FIXTURE_H
#define VELMAR_TESTS_BEHAVIOUR_LINUX_PLATFORM_FIXTURE_H

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "tests/linux/host_fixture.h"

namespace velmar_behaviour {

using thread_id = std::uint32_t;

// Every bit of an identifier's low 32 names the thread.
constexpr thread_id ignored_id_bits = 0;
// The library opens only threads of its own process.
constexpr bool other_process_thread_gives_empty_slot = true;
// Linux gives a host no call of its own to suspend a thread.
constexpr bool host_can_suspend = false;

// A thread of the test that runs an optional task, reports it done, then
// takes steps until the test ends.
class worker {
  public:
    worker(velmar_linux::test_thread& thread, std::shared_ptr<std::atomic<bool>> task_done)
        : thread_(&thread), task_done_(std::move(task_done)) {}

    [[nodiscard]] thread_id id() const { return static_cast<thread_id>(thread_->tid()); }
    [[nodiscard]] double id_value() const { return thread_->id_value(); }
    // Bounded: false when the task has not finished within the hang guard.
    [[nodiscard]] bool wait_for_task() const;
    [[nodiscard]] bool task_done() const { return task_done_->load(); }
    [[nodiscard]] velmar_linux::test_thread& thread() const { return *thread_; }

  private:
    velmar_linux::test_thread* thread_;
    std::shared_ptr<std::atomic<bool>> task_done_;
};

// Counts above one do not show on Linux, so this watcher sees none; a thread
// suspended twice shows by staying parked after one resume, which the tests
// check.
class count_watcher {
  public:
    count_watcher(const worker& /*a*/, const worker& /*b*/) {}
    [[nodiscard]] unsigned stop() const { return highest_seen_; }

  private:
    unsigned highest_seen_ = 0;
};

// A child process waiting to be killed: any stray signal of the library would
// end it first, since the real-time signals' default action is to terminate.
class other_process {
  public:
    other_process();
    ~other_process();
    other_process(const other_process&) = delete;
    other_process& operator=(const other_process&) = delete;
    other_process(other_process&&) = delete;
    other_process& operator=(other_process&&) = delete;

    [[nodiscard]] thread_id id() const { return static_cast<thread_id>(child_); }
    // Kills the child, and answers whether it lived until then.
    [[nodiscard]] ::testing::AssertionResult untouched();

  private:
    pid_t child_ = -1;
};

// The library stays mapped once loaded and keeps one pair per process, so a
// test sees what the tests before it in the same process left behind; CTest
// runs each test in a process of its own.
class behaviour_test : public velmar_linux::host_test {
  protected:
    explicit behaviour_test(bool load_in_set_up = true) : host_test(load_in_set_up) {}

    // Loads the library, for a test that asked to load it itself.
    bool load() { return velmar.load(); }

    // The thread lives until the end of the test.
    worker& start_worker(std::function<void()> task = {});
    // Three threads of the test with consecutive identifiers W-1, W and W+1;
    // null neighbours when none turned up, which the library's answer for a
    // thread of no one or of another process makes harmless.
    std::array<const worker*, 3> start_neighbouring_threads();
    [[nodiscard]] static thread_id ended_thread_id() {
        return static_cast<thread_id>(host_test::ended_thread_id());
    }

    // Count zero: the thread moves and is not parked. Above zero: it parks.
    [[nodiscard]] static ::testing::AssertionResult has_count(const worker& thread, unsigned count);
    // The same for any thread of this process, from any thread.
    [[nodiscard]] ::testing::AssertionResult has_count(thread_id thread, unsigned count) const;
    // A thread that the library parked by mistake cannot be freed: it is left
    // behind, and the test cannot go on.
    static bool free_stuck(worker& thread) {
        leave_stopped(thread);
        return false;
    }
    static void host_suspend(const worker& thread);
    static void host_resume(const worker& thread);
    // The test leaves the thread parked on purpose: nothing can resume it.
    static void leave_stopped(worker& thread) { thread.thread().abandon(); }

    [[nodiscard]] static thread_id current_thread_id();
    [[nodiscard]] static double expected_process_value() {
        return velmar_linux::expected_process_value();
    }

  private:
    worker& start_worker_then(std::function<void()> task, velmar_linux::test_thread::body then);

    std::deque<worker> workers_;
};

}  // namespace velmar_behaviour

#endif  // VELMAR_TESTS_BEHAVIOUR_LINUX_PLATFORM_FIXTURE_H
