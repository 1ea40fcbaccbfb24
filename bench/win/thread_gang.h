// Host threads that call into the library at the same moment. The threads
// are started once and wait, spinning, between rounds, so that a round times
// only the calls: no thread start, and no wake-up through Wine's server.
#ifndef VELMAR_BENCH_WIN_THREAD_GANG_H
#define VELMAR_BENCH_WIN_THREAD_GANG_H

#include <windows.h>

#include <atomic>
#include <functional>
#include <vector>

namespace velmar::bench {

class thread_gang {
  public:
    // `work(count)` is what each of the `count` threads of a round runs; it
    // returns false when a call did not give the expected result.
    thread_gang(int size, std::function<bool(int count)> work);
    ~thread_gang();
    thread_gang(const thread_gang&) = delete;
    thread_gang& operator=(const thread_gang&) = delete;
    thread_gang(thread_gang&&) = delete;
    thread_gang& operator=(thread_gang&&) = delete;

    [[nodiscard]] bool started() const;

    // Releases the first `count` threads at once and waits for all of them:
    // the seconds from the release to the last one's end, or a negative value
    // when a thread's work failed.
    double run(int count);

  private:
    struct member {
        thread_gang* gang;
        int index;
    };
    static DWORD WINAPI member_main(LPVOID context);
    void serve(int index);

    std::function<bool(int count)> work_;
    std::vector<member> members_;
    std::vector<HANDLE> threads_;
    std::atomic<int> round_{0};  // raised to release a round
    std::atomic<bool> stopping_{false};
    std::atomic<int> round_count_{0};  // threads taking part in the current round
    std::atomic<int> running_{0};      // threads of the round not yet done
    std::atomic<bool> failed_{false};
};

}  // namespace velmar::bench

#endif  // VELMAR_BENCH_WIN_THREAD_GANG_H
