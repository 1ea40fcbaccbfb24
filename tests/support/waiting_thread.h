// A thread of a Windows test that waits until released, so that it can be
// opened, suspended and resumed at any moment.
#ifndef VELMAR_TESTS_SUPPORT_WAITING_THREAD_H
#define VELMAR_TESTS_SUPPORT_WAITING_THREAD_H

#include <windows.h>

namespace velmar_tests {

class waiting_thread {
  public:
    // The security, when given, is what others who open the thread by its
    // identifier are held to; this object's own handle has full access.
    explicit waiting_thread(SECURITY_ATTRIBUTES* security = nullptr)
        : release_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          thread_(CreateThread(security, 0, wait_for_release, release_, 0, &id_)) {}

    ~waiting_thread() {
        // Undo any suspension a failed test left behind, then release and join.
        for (DWORD previous = ResumeThread(thread_);
             previous != 0 && previous != static_cast<DWORD>(-1);
             previous = ResumeThread(thread_)) {
        }
        SetEvent(release_);
        constexpr DWORD join_guard_ms = 10000;
        WaitForSingleObject(thread_, join_guard_ms);
        CloseHandle(thread_);
        CloseHandle(release_);
    }
    waiting_thread(const waiting_thread&) = delete;
    waiting_thread& operator=(const waiting_thread&) = delete;
    waiting_thread(waiting_thread&&) = delete;
    waiting_thread& operator=(waiting_thread&&) = delete;

    [[nodiscard]] bool started() const { return thread_ != nullptr; }
    [[nodiscard]] DWORD id() const { return id_; }

    // Read by raising the count and lowering it straight back.
    [[nodiscard]] DWORD suspend_count() const {
        const DWORD previous = SuspendThread(thread_);
        ResumeThread(thread_);
        return previous;
    }

  private:
    static DWORD WINAPI wait_for_release(LPVOID release) {
        WaitForSingleObject(release, INFINITE);
        return 0;
    }

    HANDLE release_;
    DWORD id_ = 0;
    HANDLE thread_;
};

}  // namespace velmar_tests

#endif  // VELMAR_TESTS_SUPPORT_WAITING_THREAD_H
