// What every host test needs: Velmar.dll loaded the way a host loads it, and
// threads of the test's own whose suspend counts the test reads through its
// own full-access handles.
#ifndef VELMAR_TESTS_HOST_HOST_FIXTURE_H
#define VELMAR_TESTS_HOST_HOST_FIXTURE_H

#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "velmar.h"

namespace velmar_host {

// Long enough for Wine on a busy machine, short enough that a thread the
// library wrongly left suspended fails the test instead of hanging it.
constexpr DWORD hang_guard_ms = 10000;

// Velmar.dll resolved by name through GetProcAddress, never through its import
// library, so that FreeLibrary really unloads it.
class velmar_dll {
  public:
    velmar_dll() = default;
    ~velmar_dll() { unload(); }
    velmar_dll(const velmar_dll&) = delete;
    velmar_dll& operator=(const velmar_dll&) = delete;
    velmar_dll(velmar_dll&&) = delete;
    velmar_dll& operator=(velmar_dll&&) = delete;

    // Loads the DLL beside the test program and resolves the five exports;
    // adds a test failure and returns false when any of it fails.
    bool load();
    void unload();
    // The loaded image; null when not loaded.
    [[nodiscard]] HMODULE module() const { return module_; }

    velmar_get_process_fn get_process = nullptr;
    velmar_discard_fn discard = nullptr;
    velmar_open_fn open = nullptr;
    velmar_suspend_fn suspend = nullptr;
    velmar_resume_fn resume = nullptr;

  private:
    HMODULE module_ = nullptr;
};

// A thread that runs an optional task, reports the task done, then waits until
// it is stopped. A thread waiting on an event can be suspended and resumed at
// any moment, which is what the pair's threads need to be.
class host_thread {
  public:
    // Returns once the thread runs its own code: a thread suspended while the
    // loader still notifies DLLs of it would hold the loader lock, and the next
    // LoadLibrary or FreeLibrary would wait for it forever.
    explicit host_thread(std::function<void()> task = {});
    // Lowers any suspend count left over, stops and joins the thread.
    ~host_thread();
    host_thread(const host_thread&) = delete;
    host_thread& operator=(const host_thread&) = delete;
    host_thread(host_thread&&) = delete;
    host_thread& operator=(host_thread&&) = delete;

    [[nodiscard]] DWORD id() const { return id_; }
    // The identifier as a host passes it to Open.
    [[nodiscard]] double id_value() const { return static_cast<double>(id_); }
    [[nodiscard]] HANDLE handle() const { return thread_; }

    // The suspend count as it stands, read by raising and lowering it again.
    [[nodiscard]] DWORD suspend_count() const;
    // Bounded: false when the task has not finished within the hang guard.
    [[nodiscard]] bool wait_for_task() const;
    // Brings the suspend count down to 0.
    void resume_fully() const;

  private:
    static DWORD WINAPI run(LPVOID self);

    std::function<void()> task_;
    HANDLE started_ = nullptr;
    HANDLE task_done_ = nullptr;
    HANDLE stop_ = nullptr;
    HANDLE thread_ = nullptr;
    DWORD id_ = 0;
};

// Loads a fresh Velmar.dll for every test and cleans up after it: threads the
// test left suspended are resumed and joined before the library is freed.
class host_test : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The thread lives until the end of the test.
    host_thread& start_thread(std::function<void()> task = {});
    // Three threads of the test with neighbouring identifiers W-4, W and W+4,
    // so that an identifier rounded to a neighbour of W still names a thread
    // of the test and never one of another process (Wine numbers the threads
    // of all processes together). Null entries when none turned up.
    std::array<const host_thread*, 3> start_neighbouring_threads();
    // The identifier of a thread that has ended. The test keeps a handle to
    // it, so that no new thread of any process takes the identifier over.
    DWORD ended_thread_id();

    velmar_dll velmar;

  private:
    std::vector<std::unique_ptr<host_thread>> threads_;
    std::vector<HANDLE> ended_threads_;
};

// A host test that loads the library itself, for tests about the load.
class unloaded_host_test : public host_test {
  protected:
    void SetUp() override;
};

// The process identifier as the library reports it: read as signed 32-bit.
double expected_process_value();

}  // namespace velmar_host

#endif  // VELMAR_TESTS_HOST_HOST_FIXTURE_H
