// The few Linux system calls the thread layer makes, wrapped where glibc has
// no wrapper or only a recent one: the library then needs nothing newer from
// glibc than it has had for years, and runs on kernels that lack the newer
// calls, which report so through errno.
#ifndef VELMAR_PLATFORM_LINUX_KERNEL_CALLS_H
#define VELMAR_PLATFORM_LINUX_KERNEL_CALLS_H

#include <csignal>
#include <ctime>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace velmar::platform::linux_kernel {

// The kernel's identifier of the calling thread.
int current_thread_id();
int current_process_id();

// A descriptor for the one thread `tid` (any process's), or -1 with errno set:
// EINVAL or ENOSYS on kernels without thread pidfds, ESRCH when no such thread.
int open_thread_pidfd(int tid);
// Sends `info` to the thread of a thread pidfd; false with errno set (ESRCH
// once the thread has ended). Signal 0 with no info only tests that it lives.
bool signal_thread_pidfd(int pidfd, int signal, siginfo_t* info);
// Sends `info` to thread `tid` if it belongs to process `process`, the
// caller's; false with errno set (ESRCH when no thread of the process has
// that identifier). Signal 0 with no info only tests that such a thread
// exists.
bool signal_own_thread(int process, int tid, int signal, siginfo_t* info);

// Waits while *word holds `expected`, at most until the CLOCK_MONOTONIC time
// `deadline` (null: no limit). Returns early on a wake-up or a signal, so the
// caller looks at the word again.
void futex_wait(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                const timespec* deadline);
void futex_wake_all(std::atomic<std::uint32_t>& word);
void futex_wake_one(std::atomic<std::uint32_t>& word);
// Wakes every waiter on two words in one call. Neither word is changed, and
// neither may hold 1 (the test the call makes on the second word).
void futex_wake_both(std::atomic<std::uint32_t>& first, std::atomic<std::uint32_t>& second);

// Files and the caller's own pending signals, through the system calls
// themselves rather than glibc's wrappers. Several of those are cancellation
// points: a host thread cancelled there would end inside a call, holding the
// library's lock for good. (Each is also one symbol less to bind at load.)
// Failures answer -1 or false with errno set, as the wrappers do.
int open_file(const char* path, int flags);
int open_file_at(int directory, const char* path, int flags);
long read_file(int fd, char* buffer, std::size_t size);
void close_file(int fd);
bool file_exists_at(int directory, const char* path);
// Whether the descriptor is readable now, without waiting: a pidfd is once
// its thread has ended.
bool readable_now(int fd);
// The device and inode of the file open as `fd`.
bool file_identity(int fd, std::uint64_t& device, std::uint64_t& inode);
// The next entries of the directory open as `fd`, as the kernel lays them out
// (struct linux_dirent64): the bytes written, 0 at the end.
long read_directory(int fd, char* buffer, std::size_t size);
bool advise(void* address, std::size_t size, int advice);
// New private anonymous memory, zero-filled; null if the kernel refused.
void* map_anonymous(std::size_t size);
void unmap(void* address, std::size_t size);
// A set of signals as the kernel takes it, 64 bits on every architecture
// the library builds for: bit n - 1 for signal n. The library keeps its own
// rather than glibc's sigset_t and its functions: each function of glibc's
// the library calls costs every load a symbol to look up.
using signal_set = std::uint64_t;
constexpr signal_set only_signal(int signal) {
    return signal_set{1} << static_cast<unsigned>(signal - 1);
}
// Every signal but the C library's own: the kernel's real-time signals below
// SIGRTMIN, by which glibc carries set-ID calls and cancellation, as glibc's
// sigfillset leaves them out.
signal_set every_signal_but_the_c_librarys();
// The set as the first bits of a sigset_t, for sigaction's mask.
sigset_t as_sigset(signal_set signals);
// rt_sigprocmask for the calling thread; false if the kernel refused.
bool change_signal_mask(int how, signal_set signals, signal_set* before);
bool restore_signal_mask(signal_set mask);
// The signals pending for the calling thread; false if the kernel refused.
bool pending_signals(signal_set& pending);
// Takes a signal of `only` that is pending for the calling thread, without
// waiting: the signal, or -1 when none was.
int take_pending_signal(signal_set only);

// CLOCK_MONOTONIC now, and some time after now.
timespec monotonic_now();
timespec monotonic_after(int milliseconds);
timespec monotonic_after_microseconds(int microseconds);
bool reached(const timespec& deadline);
timespec earlier(const timespec& a, const timespec& b);

// A hint to the processor that the caller is waiting in a loop.
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ volatile("yield");
#endif
}

}  // namespace velmar::platform::linux_kernel

#endif  // VELMAR_PLATFORM_LINUX_KERNEL_CALLS_H
