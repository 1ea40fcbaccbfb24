// A thread made by a raw clone without a thread pointer of its own: it runs
// with its creator's, so pthread_self answers the same in both. It touches
// nothing of the C library's, only its counter.
#ifndef VELMAR_TESTS_LINUX_RAW_CLONE_H
#define VELMAR_TESTS_LINUX_RAW_CLONE_H

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmar_linux {

class raw_clone {
  public:
    // Starts the thread; tid() is -1 with errno set when the kernel refused.
    raw_clone();
    // Stops the thread and waits until the kernel has ended it.
    ~raw_clone();
    raw_clone(const raw_clone&) = delete;
    raw_clone& operator=(const raw_clone&) = delete;
    raw_clone(raw_clone&&) = delete;
    raw_clone& operator=(raw_clone&&) = delete;

    [[nodiscard]] pid_t tid() const { return tid_; }
    [[nodiscard]] std::uint64_t steps() const { return steps_.load(); }

  private:
    static constexpr std::size_t stack_bytes = std::size_t{64} * 1024;
    static int run(void* self);

    std::vector<unsigned char> stack_;
    std::atomic<pid_t> tid_word_{0};
    std::atomic<std::uint64_t> steps_{0};
    std::atomic<bool> stop_{false};
    pid_t tid_ = -1;
};

}  // namespace velmar_linux

#endif  // VELMAR_TESTS_LINUX_RAW_CLONE_H
