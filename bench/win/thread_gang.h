// Host threads that call into the library at the same moment. The threads
// are started once and wait, spinning, between rounds, so that a round times
// only the calls: no thread start, and no wake-up through Wine's server. A
// round lasts a fixed time rather than a fixed amount of work, so that a
// thread the machine leaves waiting for a core does less work instead of
// holding up the end of the round.
#ifndef VELMAR_BENCH_WIN_THREAD_GANG_H
#define VELMAR_BENCH_WIN_THREAD_GANG_H

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace velmar::bench {

class thread_gang {
  public:
    // What each thread of a round runs: calls until `stop` is set, returning
    // how many of them counted, or a negative number when a call did not give
    // an expected result.
    using work = std::function<std::int64_t(const std::atomic<bool>& stop)>;

    thread_gang(int size, work each_thread);
    ~thread_gang();
    thread_gang(const thread_gang&) = delete;
    thread_gang& operator=(const thread_gang&) = delete;
    thread_gang(thread_gang&&) = delete;
    thread_gang& operator=(thread_gang&&) = delete;

    [[nodiscard]] bool started() const;

    struct round {
        double seconds = 0;      // from the release to the last thread's end
        std::int64_t count = 0;  // of all threads together; negative when one failed
    };

    // Releases the first `count` threads at once, stops them after `window`
    // seconds and waits for all of them.
    round run(int count, double window);

  private:
    struct member {
        thread_gang* gang;
        int index;
    };
    static DWORD WINAPI member_main(LPVOID context);
    void serve(int index);

    work work_;
    std::vector<member> members_;
    std::vector<HANDLE> threads_;
    std::atomic<int> round_{0};  // raised to release a round
    std::atomic<bool> leaving_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> round_count_{0};  // threads taking part in the current round
    std::atomic<int> running_{0};      // threads of the round not yet done
    std::atomic<std::int64_t> total_{0};
    std::atomic<bool> failed_{false};
};

}  // namespace velmar::bench

#endif  // VELMAR_BENCH_WIN_THREAD_GANG_H
