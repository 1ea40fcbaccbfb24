#include "platform/linux/thread_anchor.h"

#include <fcntl.h>
#include <unistd.h>
#include <csignal>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>

#include "platform/linux/kernel_calls.h"

namespace velmar::platform::linux_thread {

namespace {

// Once the kernel is seen to lack thread pidfds, procfs anchors are used
// without asking again. Test builds can start out that way, so that the procfs
// path runs on any kernel.
#if defined(VELMAR_LINUX_PROCFS_ANCHORS_ONLY)
std::atomic<bool> thread_pidfds_missing{true};
#else
std::atomic<bool> thread_pidfds_missing{false};
#endif

// Set once a thread pidfd refused a queued signal with its payload although
// the thread lives: qemu-user passes such a call on without turning the
// payload's signal number into the host's, and the kernel rejects the
// mismatch. From then on new anchors are procfs anchors, and a signal through
// a pidfd anchor bound before goes out by identifier once the pidfd has shown
// the thread alive, as for a procfs anchor.
std::atomic<bool> pidfd_payloads_refused{false};

// "/proc/self/task/" and up to ten digits, written without the C library's
// formatting, which is neither needed nor free of locale and allocation.
constexpr std::size_t task_path_capacity = 32;
using task_path = std::array<char, task_path_capacity>;

task_path task_directory(int tid) {
    constexpr std::array<char, 16> prefix = {'/', 'p', 'r', 'o', 'c', '/', 's', 'e',
                                             'l', 'f', '/', 't', 'a', 's', 'k', '/'};
    task_path path{};
    std::size_t length = 0;
    for (const char c : prefix) {
        path[length++] = c;
    }
    std::array<char, 10> digits{};
    std::size_t count = 0;
    auto value = static_cast<unsigned>(tid);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        path[length++] = digits[--count];
    }
    return path;  // zero-filled, so terminated
}

// Kernels before 6.9 reject the flag (EINVAL), before 5.3 the call (ENOSYS);
// a container's system call filter may refuse either call (EPERM).
bool means_no_thread_pidfds(int error) {
    return error == EINVAL || error == ENOSYS || error == EPERM;
}

bool bind_pidfd(int tid, thread_anchor& anchor) {
    const int pidfd = linux_kernel::open_thread_pidfd(tid);
    if (pidfd < 0) {
        if (means_no_thread_pidfds(errno)) {
            thread_pidfds_missing.store(true, std::memory_order_relaxed);
        }
        return false;
    }
    // The pidfd may name another process's thread. Asked in this order, the
    // answers are about one thread: the pidfd's thread was alive after the
    // identifier was seen to belong to this process, so it held the identifier
    // throughout.
    if (!linux_kernel::signal_own_thread(tid, 0, nullptr)) {
        close(pidfd);
        return false;
    }
    if (!linux_kernel::signal_thread_pidfd(pidfd, 0, nullptr)) {
        if (means_no_thread_pidfds(errno)) {
            thread_pidfds_missing.store(true, std::memory_order_relaxed);
        }
        close(pidfd);
        return false;
    }
    anchor = {pidfd, true};
    return true;
}

bool bind_task_directory(int tid, thread_anchor& anchor) {
    // /proc/self/task lists the threads of this process only.
    const int fd = open(task_directory(tid).data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    anchor = {fd, false};
    return true;
}

}  // namespace

bool bind_anchor(int tid, thread_anchor& anchor) {
    if (tid <= 0) {
        return false;
    }
    if (!thread_pidfds_missing.load(std::memory_order_relaxed)) {
        if (bind_pidfd(tid, anchor)) {
            return true;
        }
        if (!thread_pidfds_missing.load(std::memory_order_relaxed)) {
            return false;  // the kernel has thread pidfds and no such thread of ours
        }
    }
    return bind_task_directory(tid, anchor);
}

bool anchor_alive(const thread_anchor& anchor) {
    if (anchor.is_pidfd) {
        return linux_kernel::signal_thread_pidfd(anchor.fd, 0, nullptr);
    }
    // Procfs revalidates every lookup inside the directory against the thread
    // it belongs to, and fails it once that thread has ended.
    return faccessat(anchor.fd, "stat", F_OK, 0) == 0;
}

bool anchor_signals_exactly(const thread_anchor& anchor) {
    return anchor.is_pidfd && !pidfd_payloads_refused.load(std::memory_order_relaxed);
}

namespace {

send_result failed_send() {
    return errno == ESRCH ? send_result::thread_ended : send_result::not_sent;
}

}  // namespace

send_result send_to_anchor(const thread_anchor& anchor, int tid, int signal, int value) {
    siginfo_t info{};
    info.si_signo = signal;
    info.si_code = SI_QUEUE;
    info.si_pid = linux_kernel::current_process_id();
    info.si_uid = getuid();
    info.si_value.sival_int = value;
    if (anchor_signals_exactly(anchor)) {
        if (linux_kernel::signal_thread_pidfd(anchor.fd, signal, &info)) {
            return send_result::sent;
        }
        if (errno != EINVAL) {
            return failed_send();
        }
        pidfd_payloads_refused.store(true, std::memory_order_relaxed);
        thread_pidfds_missing.store(true, std::memory_order_relaxed);
    }
    // Only the calls the kernel makes on a pidfd name the thread for sure;
    // otherwise the anchor is checked right before the signal goes out by
    // identifier. The thread would have to end, and the kernel give its
    // identifier to a new thread of this process, in between.
    if (!anchor_alive(anchor)) {
        return send_result::thread_ended;
    }
    if (linux_kernel::signal_own_thread(tid, signal, &info)) {
        return send_result::sent;
    }
    return failed_send();
}

void release_anchor(thread_anchor& anchor) {
    if (anchor.fd >= 0) {
        close(anchor.fd);
    }
    anchor = {};
}

}  // namespace velmar::platform::linux_thread
