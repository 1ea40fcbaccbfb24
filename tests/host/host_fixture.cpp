#include "host_fixture.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace velmar_host {

namespace {

constexpr const char* dll_name = "Velmar.dll";

// GetProcAddress yields a generic function pointer; going through void(*)()
// is the conversion the compiler accepts without a cast-function-type warning.
template <typename Function>
bool resolve(HMODULE module, const char* name, Function& target) {
    auto* const address = GetProcAddress(module, name);
    if (address == nullptr) {
        ADD_FAILURE() << "Velmar.dll does not export " << name;
        return false;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    target = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
    return true;
}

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
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

bool velmar_dll::load() {
    if (GetModuleHandleA(dll_name) != nullptr) {
        ADD_FAILURE() << "Velmar.dll is still loaded from before; the test would not start fresh";
        return false;
    }
    module_ = LoadLibraryA(dll_name);
    if (module_ == nullptr) {
        ADD_FAILURE() << "LoadLibraryA(\"Velmar.dll\") failed: " << GetLastError();
        return false;
    }
    bool resolved = resolve(module_, "_Velmar_GetProcess_", get_process);
    resolved = resolve(module_, "_Velmar_Discard_", discard) && resolved;
    resolved = resolve(module_, "_Velmar_Open_", open) && resolved;
    resolved = resolve(module_, "velmar_suspend", suspend) && resolved;
    resolved = resolve(module_, "velmar_resume", resume) && resolved;
    return resolved;
}

void velmar_dll::unload() {
    if (module_ != nullptr) {
        FreeLibrary(module_);
        module_ = nullptr;
    }
    get_process = nullptr;
    discard = nullptr;
    open = nullptr;
    suspend = nullptr;
    resume = nullptr;
}

host_thread::host_thread(std::function<void()> task)
    : task_(std::move(task)),
      started_(manual_reset_event()),
      task_done_(manual_reset_event()),
      stop_(manual_reset_event()) {
    thread_ = CreateThread(nullptr, 0, &host_thread::run, this, 0, &id_);
    if (thread_ == nullptr) {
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

host_thread::~host_thread() {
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

DWORD WINAPI host_thread::run(LPVOID self) {
    auto* const thread = static_cast<host_thread*>(self);
    SetEvent(thread->started_);
    if (thread->task_) {
        thread->task_();
    }
    SetEvent(thread->task_done_);
    WaitForSingleObject(thread->stop_, INFINITE);
    return 0;
}

DWORD host_thread::suspend_count() const {
    const DWORD count = SuspendThread(thread_);
    ResumeThread(thread_);
    return count;
}

bool host_thread::wait_for_task() const {
    return WaitForSingleObject(task_done_, hang_guard_ms) == WAIT_OBJECT_0;
}

void host_thread::resume_fully() const {
    // ResumeThread answers the count from before it lowered it.
    for (DWORD before = ResumeThread(thread_); before != static_cast<DWORD>(-1) && before > 1;
         before = ResumeThread(thread_)) {
    }
}

void host_test::SetUp() {
    SetUnhandledExceptionFilter(&fail_on_crash);
    ASSERT_TRUE(velmar.load());
}

void host_test::TearDown() {
    // Latest first: a thread may watch the threads started before it.
    while (!threads_.empty()) {
        threads_.pop_back();
    }
    for (HANDLE ended : ended_threads_) {
        CloseHandle(ended);
    }
    ended_threads_.clear();
    velmar.unload();
}

host_thread& host_test::start_thread(std::function<void()> task) {
    threads_.push_back(std::make_unique<host_thread>(std::move(task)));
    return *threads_.back();
}

std::array<const host_thread*, 3> host_test::start_neighbouring_threads() {
    // Threads started one after another mostly get consecutive identifiers;
    // another process starting threads meanwhile can take some in between.
    constexpr int most_threads = 64;
    constexpr DWORD step = 4;
    std::map<DWORD, const host_thread*> by_id;
    for (int started = 0; started < most_threads; ++started) {
        const host_thread& thread = start_thread();
        by_id.emplace(thread.id(), &thread);
        for (const auto& [id, middle] : by_id) {
            const auto below = by_id.find(id - step);
            const auto above = by_id.find(id + step);
            if (below != by_id.end() && above != by_id.end()) {
                return {below->second, middle, above->second};
            }
        }
    }
    return {};
}

DWORD host_test::ended_thread_id() {
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, &return_at_once, nullptr, 0, &id);
    if (thread == nullptr) {
        throw std::runtime_error("CreateThread failed: " + std::to_string(GetLastError()));
    }
    ended_threads_.push_back(thread);
    EXPECT_EQ(WaitForSingleObject(thread, hang_guard_ms), WAIT_OBJECT_0);
    return id;
}

void unloaded_host_test::SetUp() {
    SetUnhandledExceptionFilter(&fail_on_crash);
}

double expected_process_value() {
    return static_cast<double>(static_cast<std::int32_t>(GetCurrentProcessId()));
}

}  // namespace velmar_host
