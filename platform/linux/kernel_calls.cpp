#include "platform/linux/kernel_calls.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace velmar::platform::linux_kernel {

namespace {

// Numbers of the pidfd calls (the same on every architecture since 5.1 and
// 5.3), for C libraries whose headers predate them.
#ifndef SYS_pidfd_send_signal
constexpr long SYS_pidfd_send_signal = 424;
#endif
#ifndef SYS_pidfd_open
constexpr long SYS_pidfd_open = 434;
#endif

// pidfd_open flag for a descriptor of one thread rather than of a process
// (Linux 6.9), and the matching pidfd_send_signal scope. The kernel defines the
// first as O_EXCL.
constexpr unsigned pidfd_thread = O_EXCL;
constexpr unsigned pidfd_signal_thread = 1;

// Absolute CLOCK_MONOTONIC timeouts: only FUTEX_WAIT_BITSET takes them.
constexpr int futex_wait_absolute = FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG;
constexpr int futex_wake_private = FUTEX_WAKE | FUTEX_PRIVATE_FLAG;
constexpr int futex_wake_op_private = FUTEX_WAKE_OP | FUTEX_PRIVATE_FLAG;
// The operation FUTEX_WAKE_OP makes on its second word before it wakes that
// word's waiters too: add 0, then wake them if the old value is not 1.
constexpr std::uint32_t add_nothing_unless_one = FUTEX_OP(FUTEX_OP_ADD, 0, FUTEX_OP_CMP_NE, 1);
constexpr std::uint32_t futex_any_waiter = FUTEX_BITSET_MATCH_ANY;

// The kernel's signal sets are 64 bits on every architecture the library
// builds for; glibc's sigset_t is larger and begins with the same bits.
constexpr std::size_t kernel_sigset_bytes = sizeof(signal_set);
static_assert(sizeof(sigset_t) >= kernel_sigset_bytes);

constexpr long nanoseconds_per_second = 1000000000;
constexpr long nanoseconds_per_millisecond = 1000000;
constexpr long nanoseconds_per_microsecond = 1000;

// The futex calls take the address of the 32-bit value inside the atomic,
// which is lock-free and laid out as the plain integer.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

}  // namespace

int current_thread_id() {
    return static_cast<int>(syscall(SYS_gettid));
}

int current_process_id() {
    return static_cast<int>(syscall(SYS_getpid));
}

int open_thread_pidfd(int tid) {
    return static_cast<int>(syscall(SYS_pidfd_open, tid, pidfd_thread));
}

bool signal_thread_pidfd(int pidfd, int signal, siginfo_t* info) {
    return syscall(SYS_pidfd_send_signal, pidfd, signal, info, pidfd_signal_thread) == 0;
}

bool signal_own_thread(int process, int tid, int signal, siginfo_t* info) {
    if (info == nullptr) {
        return syscall(SYS_tgkill, process, tid, signal) == 0;
    }
    return syscall(SYS_rt_tgsigqueueinfo, process, tid, signal, info) == 0;
}

int open_file(const char* path, int flags) {
    return open_file_at(AT_FDCWD, path, flags);
}

int open_file_at(int directory, const char* path, int flags) {
    return static_cast<int>(syscall(SYS_openat, directory, path, flags, 0));
}

long read_file(int fd, char* buffer, std::size_t size) {
    return syscall(SYS_read, fd, buffer, size);
}

void close_file(int fd) {
    syscall(SYS_close, fd);
}

bool readable_now(int fd) {
    pollfd look{.fd = fd, .events = POLLIN, .revents = 0};
    const timespec no_wait{};
    return syscall(SYS_ppoll, &look, 1, &no_wait, nullptr, kernel_sigset_bytes) == 1 &&
           (look.revents & POLLIN) != 0;
}

bool file_exists_at(int directory, const char* path) {
    return syscall(SYS_faccessat, directory, path, F_OK) == 0;
}

bool file_identity(int fd, std::uint64_t& device, std::uint64_t& inode) {
    struct stat status {};
    if (syscall(SYS_fstat, fd, &status) != 0) {
        return false;
    }
    device = status.st_dev;
    inode = status.st_ino;
    return true;
}

long read_directory(int fd, char* buffer, std::size_t size) {
    return syscall(SYS_getdents64, fd, buffer, size);
}

bool advise(void* address, std::size_t size, int advice) {
    return syscall(SYS_madvise, address, size, advice) == 0;
}

void* map_anonymous(std::size_t size) {
    const long address = syscall(SYS_mmap, nullptr, size, PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // The kernel answers the mapping's address as a number.
    // NOLINTNEXTLINE(performance-no-int-to-ptr,cppcoreguidelines-pro-type-reinterpret-cast)
    return address == -1 ? nullptr : reinterpret_cast<void*>(address);
}

void unmap(void* address, std::size_t size) {
    syscall(SYS_munmap, address, size);
}

signal_set every_signal_but_the_c_librarys() {
    // The kernel's first real-time signal.
    constexpr int first_real_time = 32;
    signal_set signals = ~signal_set{0};
    for (int signal = first_real_time; signal < SIGRTMIN; ++signal) {
        signals &= ~only_signal(signal);
    }
    return signals;
}

sigset_t as_sigset(signal_set signals) {
    sigset_t set{};
    std::memcpy(&set, &signals, sizeof signals);
    return set;
}

bool change_signal_mask(int how, signal_set signals, signal_set* before) {
    return syscall(SYS_rt_sigprocmask, how, &signals, before, kernel_sigset_bytes) == 0;
}

bool restore_signal_mask(signal_set mask) {
    return change_signal_mask(SIG_SETMASK, mask, nullptr);
}

bool pending_signals(signal_set& pending) {
    pending = 0;
    return syscall(SYS_rt_sigpending, &pending, kernel_sigset_bytes) == 0;
}

int take_pending_signal(signal_set only) {
    const timespec no_wait{};
    const long taken = syscall(SYS_rt_sigtimedwait, &only, nullptr, &no_wait, kernel_sigset_bytes);
    return taken > 0 ? static_cast<int>(taken) : -1;
}

void futex_wait(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                const timespec* deadline) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    const auto* address = reinterpret_cast<const std::uint32_t*>(&word);
    syscall(SYS_futex, address, futex_wait_absolute, expected, deadline, nullptr, futex_any_waiter);
}

void futex_wake_all(std::atomic<std::uint32_t>& word) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    auto* address = reinterpret_cast<std::uint32_t*>(&word);
    syscall(SYS_futex, address, futex_wake_private, INT_MAX, nullptr, nullptr, 0);
}

void futex_wake_one(std::atomic<std::uint32_t>& word) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    auto* address = reinterpret_cast<std::uint32_t*>(&word);
    syscall(SYS_futex, address, futex_wake_private, 1, nullptr, nullptr, 0);
}

void futex_wake_both(std::atomic<std::uint32_t>& first, std::atomic<std::uint32_t>& second) {
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast)
    auto* first_address = reinterpret_cast<std::uint32_t*>(&first);
    auto* second_address = reinterpret_cast<std::uint32_t*>(&second);
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    // The call takes the second word's count of waiters to wake where others
    // take a timeout.
    constexpr long second_count = INT_MAX;
    syscall(SYS_futex, first_address, futex_wake_op_private, INT_MAX, second_count, second_address,
            add_nothing_unless_one);
}

timespec monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

namespace {

timespec monotonic_after_nanoseconds(long nanoseconds) {
    timespec deadline = monotonic_now();
    deadline.tv_nsec += nanoseconds;
    deadline.tv_sec += deadline.tv_nsec / nanoseconds_per_second;
    deadline.tv_nsec %= nanoseconds_per_second;
    return deadline;
}

}  // namespace

timespec monotonic_after(int milliseconds) {
    return monotonic_after_nanoseconds(static_cast<long>(milliseconds) *
                                       nanoseconds_per_millisecond);
}

timespec monotonic_after_microseconds(int microseconds) {
    return monotonic_after_nanoseconds(static_cast<long>(microseconds) *
                                       nanoseconds_per_microsecond);
}

bool reached(const timespec& deadline) {
    const timespec now = monotonic_now();
    return now.tv_sec > deadline.tv_sec ||
           (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

timespec earlier(const timespec& a, const timespec& b) {
    const bool a_first = a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
    return a_first ? a : b;
}

}  // namespace velmar::platform::linux_kernel
