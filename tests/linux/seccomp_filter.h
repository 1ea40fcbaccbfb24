// System call filters a hostile host may run under, installed with seccomp
// (no library needed): a container that refuses calls it does not know, or a
// thread whose calls fail on purpose. A filter cannot be taken back: the
// process, or the thread, keeps it to the end.
#ifndef VELMAR_TESTS_LINUX_SECCOMP_FILTER_H
#define VELMAR_TESTS_LINUX_SECCOMP_FILTER_H

#include <linux/filter.h>

#include <string>
#include <vector>

namespace velmar_linux {

using filter_program = std::vector<sock_filter>;

// Fails every call of system call `number` with `error`.
filter_program refusing_call(long number, int error);
// Fails every call of each of these system calls with `error`.
filter_program refusing_calls(const std::vector<long>& numbers, int error);
// Fails every futex wait (FUTEX_WAIT, FUTEX_WAIT_BITSET, futex_waitv) with
// `error`; wake-ups and every other call go through.
filter_program refusing_futex_waits(int error);

// Why this process can install no filter at all, or empty when it can. The
// kernel is asked whether it knows the seccomp call (which changes nothing);
// a user-mode emulator (qemu-user) does not pass the call on, since a guest's
// filter would judge the emulator's own calls.
std::string why_filters_unavailable();

// Installs the filter on every thread of the process, or on the calling
// thread alone (and the threads it starts later); false with errno set when
// the kernel refuses it.
bool install_for_process(const filter_program& program);
bool install_for_this_thread(const filter_program& program);

}  // namespace velmar_linux

#endif  // VELMAR_TESTS_LINUX_SECCOMP_FILTER_H
