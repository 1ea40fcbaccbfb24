/*
 * Keeps threads spinning on a round counter and lets the first few of them run the same work for a
 * fixed time. run resets the shared atomics, raises round_, sets stop_ when the window is over and
 * waits for running_ to reach zero, while serve answers from each thread. Rounds share that state,
 * so calls to run must not overlap.
 */
#include "bench/win/thread_gang.h"

#include <algorithm>
#include <utility>

#include "bench/win/side_by_side.h"

namespace velmar::bench {

thread_gang::thread_gang(int size, work each_thread) : work_(std::move(each_thread)) {
    // Each thread keeps a pointer into members_, so the vector is filled before the first thread
    // starts and must not grow afterwards.
    members_.reserve(static_cast<std::size_t>(size));
    for (int index = 0; index < size; ++index) {
        members_.push_back({this, index});
    }
    for (member& m : members_) {
        threads_.push_back(CreateThread(nullptr, 0, member_main, &m, 0, nullptr));
    }
}

thread_gang::~thread_gang() {
    // Set before round_ is raised, so a thread that sees the new round also sees that it has to
    // leave.
    leaving_.store(true);
    round_.fetch_add(1);
    for (HANDLE thread : threads_) {
        if (thread != nullptr) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
    }
}

bool thread_gang::started() const {
    return std::ranges::all_of(threads_, [](HANDLE thread) { return thread != nullptr; });
}

DWORD WINAPI thread_gang::member_main(LPVOID context) {
    const auto* m = static_cast<const member*>(context);
    m->gang->serve(m->index);
    return 0;
}

void thread_gang::serve(int index) {
    int seen = 0;
    for (;;) {
        int round = round_.load();
        while (round == seen) {
            YieldProcessor();
            round = round_.load();
        }
        seen = round;
        if (leaving_.load()) {
            return;
        }
        if (index < round_count_.load()) {
            const std::int64_t count = work_(stop_);
            if (count < 0) {
                failed_.store(true);
            } else {
                total_.fetch_add(count);
            }
            // Comes last, so that run reads total_ and failed_ only after this thread has
            // reported.
            running_.fetch_sub(1);
        }
    }
}

thread_gang::round thread_gang::run(int count, double window) {
    stop_.store(false);
    failed_.store(false);
    total_.store(0);
    round_count_.store(count);
    // count must not exceed the number of started threads, or running_ never gets back to zero.
    running_.store(count);
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    round_.fetch_add(1);
    while (seconds_since(start) < window) {
        YieldProcessor();
    }
    stop_.store(true);
    while (running_.load() != 0) {
        YieldProcessor();
    }
    const double seconds = seconds_since(start);
    return {seconds, failed_.load() ? -1 : total_.load()};
}

}  // namespace velmar::bench
