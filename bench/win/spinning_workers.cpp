#include "bench/win/spinning_workers.h"

namespace velmar::bench {

namespace {

DWORD WINAPI spin_until_stopped(LPVOID context) {
    const auto* stop = static_cast<const std::atomic<bool>*>(context);
    // Relaxed is enough: the flag publishes no data, and the destructor waits
    // for the thread to end rather than relying on the flag's ordering.
    while (!stop->load(std::memory_order_relaxed)) {
        YieldProcessor();
    }
    return 0;
}

// A benchmark that failed half-way may leave a worker suspended, and it has to
// run again to see the stop flag.
void resume_fully(HANDLE thread) {
    constexpr auto failed = static_cast<DWORD>(-1);
    DWORD previous_count = 0;
    do {
        previous_count = ResumeThread(thread);
    } while (previous_count > 1 && previous_count != failed);
}

}  // namespace

spinning_workers::spinning_workers() {
    for (std::size_t i = 0; i < threads_.size(); ++i) {
        threads_.at(i) = CreateThread(nullptr, 0, spin_until_stopped, &stop_, 0, &ids_.at(i));
    }
}

spinning_workers::~spinning_workers() {
    stop_.store(true, std::memory_order_relaxed);
    for (HANDLE thread : threads_) {
        if (thread != nullptr) {
            resume_fully(thread);
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
    }
}

bool spinning_workers::started() const {
    return threads_[0] != nullptr && threads_[1] != nullptr;
}

}  // namespace velmar::bench
