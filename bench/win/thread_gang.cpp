#include "bench/win/thread_gang.h"

#include <algorithm>
#include <utility>

namespace velmar::bench {

thread_gang::thread_gang(int size, std::function<bool(int count)> work) : work_(std::move(work)) {
    members_.reserve(static_cast<std::size_t>(size));
    for (int index = 0; index < size; ++index) {
        members_.push_back({this, index});
    }
    for (member& m : members_) {
        threads_.push_back(CreateThread(nullptr, 0, member_main, &m, 0, nullptr));
    }
}

thread_gang::~thread_gang() {
    stopping_.store(true);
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
        if (stopping_.load()) {
            return;
        }
        const int count = round_count_.load();
        if (index < count) {
            if (!work_(count)) {
                failed_.store(true);
            }
            running_.fetch_sub(1);
        }
    }
}

double thread_gang::run(int count) {
    LARGE_INTEGER frequency;
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    QueryPerformanceFrequency(&frequency);
    round_count_.store(count);
    running_.store(count);
    QueryPerformanceCounter(&start);
    round_.fetch_add(1);
    while (running_.load() != 0) {
        YieldProcessor();
    }
    QueryPerformanceCounter(&end);
    if (failed_.load()) {
        return -1;
    }
    return static_cast<double>(end.QuadPart - start.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

}  // namespace velmar::bench
