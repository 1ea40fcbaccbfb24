// The behaviour suite's view of Windows: Velmar.dll loaded by the loader of
// the process (under Wine), threads of the test's own, and each thread's
// suspend count read through a handle of the test's own.
#ifndef VELMAR_TESTS_BEHAVIOUR_WIN_PLATFORM_FIXTURE_H
#define VELMAR_TESTS_BEHAVIOUR_WIN_PLATFORM_FIXTURE_H

#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/velmar_library.h"

namespace velmar_behaviour {

using thread_id = std::uint32_t;

// Windows names a thread by its identifier with the low two bits cleared.
constexpr thread_id ignored_id_bits = 3;
// OpenThread reaches the threads of every process, so an identifier that a
// test lets stray may name another process's thread: tests keep to their own.
constexpr bool other_process_thread_gives_empty_slot = false;
// A host can suspend a thread itself, beside the library.
constexpr bool host_can_suspend = true;

// Long enough for Wine on a busy machine, short enough that a thread the
// library wrongly left suspended fails the test instead of hanging it.
constexpr DWORD hang_guard_ms = 10000;

// A thread that runs an optional task, reports the task done, then waits until
// it is stopped. A thread waiting on an event can be suspended and resumed at
// any moment, which is what the pair's threads need to be.
class worker {
  public:
    // Returns once the thread runs its own code: a thread suspended while the
    // loader still notifies DLLs of it would hold the loader lock, and the next
    // LoadLibrary or FreeLibrary would wait for it forever.
    explicit worker(std::function<void()> task);
    // Lowers any suspend count left over, stops and joins the thread.
    ~worker();
    worker(const worker&) = delete;
    worker& operator=(const worker&) = delete;
    worker(worker&&) = delete;
    worker& operator=(worker&&) = delete;

    [[nodiscard]] thread_id id() const { return id_; }
    // The identifier as a host passes it to Open.
    [[nodiscard]] double id_value() const { return static_cast<double>(id_); }
    [[nodiscard]] HANDLE handle() const { return thread_; }

    // The suspend count as it stands, read by raising and lowering it again.
    [[nodiscard]] DWORD suspend_count() const;
    // Bounded: false when the task has not finished within the hang guard.
    [[nodiscard]] bool wait_for_task() const;
    // Brings the suspend count down to 0.
    void resume_fully() const;

    // The test leaves the thread suspended on purpose.
    void leave_stopped() { left_stopped_ = true; }
    [[nodiscard]] bool left_stopped() const { return left_stopped_; }

  private:
    static DWORD WINAPI run(LPVOID self);

    std::function<void()> task_;
    HANDLE started_ = nullptr;
    HANDLE task_done_ = nullptr;
    HANDLE stop_ = nullptr;
    HANDLE thread_ = nullptr;
    DWORD id_ = 0;
    bool left_stopped_ = false;
};

// The highest suspend count that two threads showed while it watched.
// Reading a count raises it by one for a moment, so one watcher at a time.
class count_watcher {
  public:
    count_watcher(const worker& a, const worker& b);
    ~count_watcher() { (void)stop(); }
    count_watcher(const count_watcher&) = delete;
    count_watcher& operator=(const count_watcher&) = delete;
    count_watcher(count_watcher&&) = delete;
    count_watcher& operator=(count_watcher&&) = delete;

    // Ends the watch and answers the highest count seen.
    unsigned stop();

  private:
    struct shared;
    std::shared_ptr<shared> shared_;
    std::unique_ptr<worker> thread_;
};

// A child process of the test. No row on Windows pairs another process's
// thread (the library would suspend it), so none is ever started.
class other_process {
  public:
    other_process() { ADD_FAILURE() << "no test on Windows pairs another process's thread"; }
    [[nodiscard]] thread_id id() const { return child_thread_; }
    [[nodiscard]] ::testing::AssertionResult untouched() const {
        return ::testing::AssertionFailure() << "no child process, thread " << child_thread_;
    }

  private:
    thread_id child_thread_ = 0;
};

// Loads a fresh Velmar.dll for every test and cleans up after it: threads the
// test left suspended are resumed and joined before the library is freed.
class behaviour_test : public ::testing::Test {
  protected:
    explicit behaviour_test(bool load_in_set_up = true) : load_in_set_up_(load_in_set_up) {}
    void SetUp() override;
    void TearDown() override;

    // Loads the library, for a test that asked to load it itself.
    bool load();
    // Whether this test loaded the library into a process without it.
    [[nodiscard]] static bool loaded_fresh() { return true; }

    // The thread lives until the end of the test.
    worker& start_worker(std::function<void()> task = {});
    // Three threads of the test, the middle one W and its neighbours W-4 and
    // W+4, which differ from W in a bit that names a thread, so that an
    // identifier rounded to a neighbour of W still names a thread of the test
    // and never one of another process (Wine numbers the threads of all
    // processes together). Null entries when none turned up.
    std::array<const worker*, 3> start_neighbouring_threads();
    // The identifier of a thread that has ended. The test keeps a handle to
    // it, so that no new thread of any process takes the identifier over.
    thread_id ended_thread_id();

    // Whether the thread's suspend count is this one.
    [[nodiscard]] static ::testing::AssertionResult has_count(const worker& thread, unsigned count);
    // The same for any thread of this process, from any thread.
    [[nodiscard]] static ::testing::AssertionResult has_count(thread_id thread, unsigned count);
    // Frees a thread that the library suspended by mistake, so that the test
    // can go on; false when it is stuck nonetheless.
    static bool free_stuck(const worker& thread);
    // A suspension of the host's own, beside the library's.
    static void host_suspend(const worker& thread);
    static void host_resume(const worker& thread);
    // The test leaves the thread suspended on purpose.
    static void leave_stopped(worker& thread) { thread.leave_stopped(); }

    [[nodiscard]] static thread_id current_thread_id() { return GetCurrentThreadId(); }
    // The process identifier as the library reports it: read as signed 32-bit.
    [[nodiscard]] static double expected_process_value();

    velmar::testing::velmar_library velmar;

  private:
    bool load_in_set_up_;
    std::vector<std::unique_ptr<worker>> threads_;
    std::vector<HANDLE> ended_threads_;
};

}  // namespace velmar_behaviour

#endif  // VELMAR_TESTS_BEHAVIOUR_WIN_PLATFORM_FIXTURE_H
