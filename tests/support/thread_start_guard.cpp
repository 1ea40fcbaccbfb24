// Part of every Windows test program: it does not end while a thread of it is
// still starting.
//
// On Windows GoogleTest keeps SCOPED_TRACE and its failure reporter in
// per-thread storage, which starts a watcher thread the first time a thread
// uses it. A short test ends while that thread is still starting, and under
// Wine a process that exits meanwhile crashes: the exit closes the process's
// socket to the Wine server while the starting thread still sends on it, and
// a test that passed ends with a segmentation fault or "wine client error".
// So after the last test the program waits until every thread it started has
// run the loader's thread attach, which comes after the thread's start-up.
#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

LONG threads_attached = 0;

// A TLS callback: the loader calls it on each thread that starts, once the
// thread runs, and it runs nothing that could fail.
void NTAPI note_thread_attach(PVOID /*module*/, DWORD reason, PVOID /*reserved*/) {
    if (reason == DLL_THREAD_ATTACH) {
        InterlockedIncrement(&threads_attached);
    }
}

int threads_of_this_process() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return -1;
    }
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more != FALSE;
         more = Thread32Next(snapshot, &entry)) {
        count += entry.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
    }
    CloseHandle(snapshot);
    return count;
}

class thread_start_guard : public ::testing::Environment {
  public:
    // Each thread but this one has attached once it has started; threads that
    // have ended have attached as well, so the count only has to catch up.
    void TearDown() override {
        constexpr int most_polls = 3000;  // some 30 s on a machine at its limit
        for (int poll = 0; poll < most_polls; ++poll) {
            const int others = threads_of_this_process() - 1;
            if (others < 0 || InterlockedCompareExchange(&threads_attached, 0, 0) >= others) {
                return;
            }
            Sleep(10);
        }
        (void)std::fprintf(stderr, "a thread of the test program has not finished starting\n");
    }
};

// GoogleTest's way of adding an environment to a program it provides main for;
// a failure to allocate this early ends the program, as it should.
// NOLINTNEXTLINE(cert-err58-cpp)
[[maybe_unused]] ::testing::Environment* const guard =
    ::testing::AddGlobalTestEnvironment(new thread_start_guard);

}  // namespace

// In the section range whose callbacks the C runtime's TLS directory lists.
extern "C" PIMAGE_TLS_CALLBACK velmar_thread_start_guard_callback;
__attribute__((section(".CRT$XLF"), used)) PIMAGE_TLS_CALLBACK velmar_thread_start_guard_callback =
    note_thread_attach;
