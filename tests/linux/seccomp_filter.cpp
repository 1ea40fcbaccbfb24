/*
 * Assembles small BPF programs that make chosen system calls fail with an errno, and hands them to
 * the kernel through seccomp. Each builder starts from the same prefix, which leaves the call
 * number in the accumulator, and appends its own tests and verdicts. Jumps are relative, so adding
 * or removing an instruction means recounting those that cross it. Both install functions share
 * one path and differ only in the flags.
 */
#include "seccomp_filter.h"

#include <linux/audit.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace velmar_linux {
namespace {

#if defined(__x86_64__)
constexpr std::uint32_t this_architecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t this_architecture = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture value for this machine"
#endif

#ifndef SYS_futex_waitv
constexpr long SYS_futex_waitv = 449;
#endif

// The futex operation without its private and clock flags.
constexpr std::uint32_t futex_command_mask = 0x7F;

// Argument 1 starts at byte 24: 16 bytes of fields come before the arguments, and argument 0 takes
// 8.
constexpr std::uint32_t low_word_of_argument(int index) {
    // Little-endian: the low half of each 64-bit argument comes first.
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) +
                                      static_cast<std::size_t>(index) * sizeof(std::uint64_t));
}

sock_filter load_word(std::uint32_t offset) {
    return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset);
}
// Both distances count the instructions skipped after this one; 0 falls through to the next.
sock_filter jump_if_equal(std::uint32_t value, std::uint8_t if_equal, std::uint8_t otherwise) {
    return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, if_equal, otherwise);
}
sock_filter give(std::uint32_t verdict) {
    return BPF_STMT(BPF_RET | BPF_K, verdict);
}
// The error travels in the low 16 bits of the verdict, the action in the bits above.
std::uint32_t fail_with(int error) {
    return SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA);
}

// Calls of another architecture than the one the filter was written for are
// let through untouched; the rest go on to the filter's own test.
filter_program for_this_architecture() {
    return {load_word(offsetof(seccomp_data, arch)), jump_if_equal(this_architecture, 1, 0),
            give(SECCOMP_RET_ALLOW), load_word(offsetof(seccomp_data, nr))};
}

bool install(const filter_program& program, unsigned flags) {
    const sock_fprog fprog{static_cast<unsigned short>(program.size()),
                           const_cast<sock_filter*>(program.data())};  // NOLINT: the kernel's type
    // Without privileges the kernel takes a filter only from a thread that has given up gaining
    // new ones, so prctl comes first.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &fprog) == 0;
}

}  // namespace

filter_program refusing_call(long number, int error) {
    filter_program program = for_this_architecture();
    program.insert(program.end(), {jump_if_equal(static_cast<std::uint32_t>(number), 0, 1),
                                   give(fail_with(error)), give(SECCOMP_RET_ALLOW)});
    return program;
}

filter_program refusing_calls(const std::vector<long>& numbers, int error) {
    filter_program program = for_this_architecture();
    // A match falls into its own errno return, a mismatch skips it to the next pair. The tests
    // leave the accumulator alone, so one load of the number serves them all; an empty list allows
    // every call.
    for (const long number : numbers) {
        program.push_back(jump_if_equal(static_cast<std::uint32_t>(number), 0, 1));
        program.push_back(give(fail_with(error)));
    }
    program.push_back(give(SECCOMP_RET_ALLOW));
    return program;
}

filter_program refusing_futex_waits(int error) {
    filter_program program = for_this_architecture();
    // Counting from 0 here, futex_waitv jumps to the failure at 7 (1 + 6), and a call other than
    // futex to the last allow at 8 (2 + 6). For futex the operation replaces the call number: a
    // private FUTEX_WAIT, 128, masks to 0 and jumps from 4 to 7, while a wake falls through to the
    // allow at 6.
    program.insert(program.end(), {
                                      jump_if_equal(SYS_futex_waitv, 6, 0),
                                      jump_if_equal(SYS_futex, 0, 6),
                                      load_word(low_word_of_argument(1)),
                                      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, futex_command_mask),
                                      jump_if_equal(FUTEX_WAIT, 2, 0),
                                      jump_if_equal(FUTEX_WAIT_BITSET, 1, 0),
                                      give(SECCOMP_RET_ALLOW),
                                      give(fail_with(error)),
                                      give(SECCOMP_RET_ALLOW),
                                  });
    return program;
}

std::string why_filters_unavailable() {
    std::uint32_t action = SECCOMP_RET_ERRNO;
    if (syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0) {
        return {};
    }
    // Saved first, since building the string may change errno.
    const int error = errno;
    return std::string("the seccomp call fails here (") + std::strerror(error) +
           "): a user-mode emulator, or a kernel without system call filters, installs none";
}

bool install_for_process(const filter_program& program) {
    return install(program, SECCOMP_FILTER_FLAG_TSYNC);
}

bool install_for_this_thread(const filter_program& program) {
    return install(program, 0);
}

}  // namespace velmar_linux
