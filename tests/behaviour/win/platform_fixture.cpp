/*
 * Runs the behaviour tests on real Windows threads and measures suspension by the count that
 * SuspendThread answers. A worker signals its start, runs its task, signals the task's end and
 * waits for its stop event. The fixture owns the workers in the order they started and ends them
 * latest first, before it unloads the library. A count_watcher is itself built on a worker, whose
 * task polls two other threads through their handles, so those threads must outlive the watch.
 */
#include "platform_fixture.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace velmar_behaviour {

namespace {

constexpr const char* dll_name = "Velmar.dll";

// Manual reset keeps the event signalled after a wait, so wait_for_task can be asked again and
// still answer true. The caller owns the handle.
HANDLE manual_reset_event() {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        throw std::runtime_error("CreateEvent failed: " + std::to_string(GetLastError()));
    }
    return event;
}

DWORD WINAPI return_at_once(LPVOID /*unused*/) {
    return 0;
}

// Under Wine an unhandled exception starts the debugger, and the exit status
// the test then ends with is not reliably a failure. A floating-point trap
// inside the library is exactly such a crash, so it must end the test as a
// failure, with its code.
LONG WINAPI fail_on_crash(EXCEPTION_POINTERS* exception) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    (void)std::fprintf(stderr, "%s: unhandled exception 0x%08lX at %p\n",
                       test != nullptr ? test->name() : "(between tests)",
                       exception->ExceptionRecord->ExceptionCode,
                       exception->ExceptionRecord->ExceptionAddress);
    (void)std::fflush(stderr);
    // Ends the process without the usual exit steps, which is why stderr is flushed first; the
    // nonzero status marks the failure.
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_CONTINUE_SEARCH;
}

// SuspendThread answers the count from before it raised it.
DWORD suspend_count_of(HANDLE thread) {
    // A thread suspended once answers 1 here, stands at 2 for a moment and is back at 1 after
    // ResumeThread. The caller must not pass its own thread: it would stop before it could resume
    // itself.
    const DWORD count = SuspendThread(thread);
    ResumeThread(thread);
    return count;
}

::testing::AssertionResult count_matches(DWORD actual, unsigned expected) {
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    // The cast shows a failed SuspendThread as -1 instead of 4294967295.
    return ::testing::AssertionFailure()
           << "suspend count " << static_cast<long>(actual) << ", expected " << expected;
}

}  // namespace

worker::worker(std::function<void()> task)
    : task_(std::move(task)),
      started_(manual_reset_event()),
      task_done_(manual_reset_event()),
      stop_(manual_reset_event()) {
    // The new thread works on this object through the pointer, so the events must exist before it
    // starts and the object must stay where it is.
    thread_ = CreateThread(nullptr, 0, &worker::run, this, 0, &id_);
    if (thread_ == nullptr) {
        // Read before the CloseHandle calls, which may change the last error. The handles are
        // closed by hand because no destructor runs when a constructor throws.
        const DWORD error = GetLastError();
        CloseHandle(started_);
        CloseHandle(task_done_);
        CloseHandle(stop_);
        throw std::runtime_error("CreateThread failed: " + std::to_string(error));
    }
    if (WaitForSingleObject(started_, hang_guard_ms) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "thread " << id_ << " did not start";
    }
}

worker::~worker() {
    // Comes before the stop event: a thread still suspended could not wake to see it, and the wait
    // below would run out.
    resume_fully();
    SetEvent(stop_);
    if (WaitForSingleObject(thread_, hang_guard_ms) != WAIT_OBJECT_0) {
        // Only a task stuck inside the library gets here; ending it keeps the
        // remaining tests running.
        ADD_FAILURE() << "thread " << id_ << " did not stop";
        TerminateThread(thread_, 1);
    }
    CloseHandle(thread_);
    CloseHandle(stop_);
    CloseHandle(task_done_);
    CloseHandle(started_);
}

DWORD WINAPI worker::run(LPVOID self) {
    auto* const thread = static_cast<worker*>(self);
    SetEvent(thread->started_);
    if (thread->task_) {
        thread->task_();
    }
    // Set even without a task, so wait_for_task succeeds for an idle worker too.
    SetEvent(thread->task_done_);
    WaitForSingleObject(thread->stop_, INFINITE);
    return 0;
}

DWORD worker::suspend_count() const {
    return suspend_count_of(thread_);
}

bool worker::wait_for_task() const {
    return WaitForSingleObject(task_done_, hang_guard_ms) == WAIT_OBJECT_0;
}

// From a count of 3 the answers are 3, 2 and 1, and the loop ends with the count at 0. Failure
// answers -1, which is greater than 1 as a DWORD and would loop forever without its own check.
void worker::resume_fully() const {
    // ResumeThread answers the count from before it lowered it.
    for (DWORD before = ResumeThread(thread_); before != static_cast<DWORD>(-1) && before > 1;
         before = ResumeThread(thread_)) {
    }
}

struct count_watcher::shared {
    std::atomic<bool> stop{false};
    std::atomic<unsigned> highest{0};
};

count_watcher::count_watcher(const worker& a, const worker& b)
    : shared_(std::make_shared<shared>()) {
    thread_ = std::make_unique<worker>([watch = shared_, a = a.handle(), b = b.handle()] {
        while (!watch->stop.load()) {
            for (HANDLE thread : {a, b}) {
                const unsigned count = suspend_count_of(thread);
                // Only the watcher's thread writes highest, so a separate load and store lose no
                // update.
                if (count > watch->highest.load()) {
                    watch->highest.store(count);
                }
            }
        }
    });
}

unsigned count_watcher::stop() {
    shared_->stop.store(true);
    if (thread_ != nullptr && !thread_->wait_for_task()) {
        ADD_FAILURE() << "the count watcher did not stop";
    }
    // Destroying the worker joins its thread, so the value read next is final. A later call, such
    // as the destructor's, finds no thread and answers the same value.
    thread_.reset();
    return shared_->highest.load();
}

void behaviour_test::SetUp() {
    // Installed before the library loads, so that a crash while loading is reported too.
    SetUnhandledExceptionFilter(&fail_on_crash);
    if (load_in_set_up_) {
        ASSERT_TRUE(load());
    }
}

void behaviour_test::TearDown() {
    // Latest first: a thread may watch the threads started before it.
    while (!threads_.empty()) {
        const worker& thread = *threads_.back();
        // A thread still suspended without leave_stopped fails the test here; the worker's
        // destructor then resumes it all the same.
        if (!thread.left_stopped()) {
            EXPECT_TRUE(has_count(thread, 0)) << "thread " << thread.id() << " at the test's end";
        }
        threads_.pop_back();
    }
    for (HANDLE ended : ended_threads_) {
        CloseHandle(ended);
    }
    ended_threads_.clear();
    // Comes after the workers are gone, since a task may still be running the library's code.
    velmar.unload();
}

bool behaviour_test::load() {
    // Only looks the module up and adds no reference. Loading a DLL that is already present would
    // hand back the same module with its old state.
    if (GetModuleHandleA(dll_name) != nullptr) {
        ADD_FAILURE() << "Velmar.dll is still loaded from before; the test would not start fresh";
        return false;
    }
    return velmar.load(dll_name);
}

worker& behaviour_test::start_worker(std::function<void()> task) {
    // The vector holds pointers, so its growth moves no worker: references returned earlier and
    // the pointer each thread runs on stay valid.
    threads_.push_back(std::make_unique<worker>(std::move(task)));
    return *threads_.back();
}

std::array<const worker*, 3> behaviour_test::start_neighbouring_threads() {
    // Threads started one after another mostly get consecutive identifiers;
    // another process starting threads meanwhile can take some in between.
    constexpr int most_threads = 64;
    // With two ignored bits the step is 4: identifiers 104, 108 and 112 make a match with 108 in
    // the middle.
    constexpr thread_id step = ignored_id_bits + 1;
    std::map<thread_id, const worker*> by_id;
    for (int started = 0; started < most_threads; ++started) {
        const worker& thread = start_worker();
        by_id.emplace(thread.id(), &thread);
        for (const auto& [id, middle] : by_id) {
            const auto below = by_id.find(id - step);
            const auto above = by_id.find(id + step);
            if (below != by_id.end() && above != by_id.end()) {
                return {below->second, middle, above->second};
            }
        }
    }
    // All three entries are null, the middle one too, so callers must check before they use them.
    return {};
}

thread_id behaviour_test::ended_thread_id() {
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, &return_at_once, nullptr, 0, &id);
    if (thread == nullptr) {
        throw std::runtime_error("CreateThread failed: " + std::to_string(GetLastError()));
    }
    // Stored before the wait, so TearDown closes the handle even when the wait fails.
    ended_threads_.push_back(thread);
    EXPECT_EQ(WaitForSingleObject(thread, hang_guard_ms), WAIT_OBJECT_0);
    return id;
}

::testing::AssertionResult behaviour_test::has_count(const worker& thread, unsigned count) {
    return count_matches(thread.suspend_count(), count);
}

::testing::AssertionResult behaviour_test::has_count(thread_id thread, unsigned count) {
    HANDLE handle = OpenThread(THREAD_SUSPEND_RESUME, FALSE, thread);
    if (handle == nullptr) {
        return ::testing::AssertionFailure() << "OpenThread(" << thread << ") failed";
    }
    const DWORD actual = suspend_count_of(handle);
    CloseHandle(handle);
    return count_matches(actual, count);
}

// Each round may wait the full hang guard, so a thread that stays stuck costs 20 seconds before
// the answer is false.
bool behaviour_test::free_stuck(const worker& thread) {
    // Once for each place it may hold in the pair, at most.
    for (int place = 0; place < 2; ++place) {
        thread.resume_fully();
        if (thread.wait_for_task()) {
            return true;
        }
    }
    return false;
}

void behaviour_test::host_suspend(const worker& thread) {
    // The answer is the count from before the call, so 0 is a success and only -1 a failure.
    EXPECT_NE(SuspendThread(thread.handle()), static_cast<DWORD>(-1));
}

void behaviour_test::host_resume(const worker& thread) {
    EXPECT_NE(ResumeThread(thread.handle()), static_cast<DWORD>(-1));
}

double behaviour_test::expected_process_value() {
    // Identifiers below 2^31 come out unchanged; 4294967292 would come out as -4.0.
    return static_cast<double>(static_cast<std::int32_t>(GetCurrentProcessId()));
}

}  // namespace velmar_behaviour
