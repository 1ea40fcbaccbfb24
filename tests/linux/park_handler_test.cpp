// The park signal's handler, as a host sees it while it runs: a parked
// thread runs none of the host's handlers until it is resumed, and parks on
// the host's alternate signal stack where the host gave the thread one.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace velmar_linux {
namespace {

using park_handler_test = host_test;

// A signal mask from /proc/self/task/TID/status (bit n - 1 for signal n):
// SigBlk, the signals the thread blocks, or SigPnd, those pending for it.
std::uint64_t task_mask(pid_t tid, const std::string& label) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(label, 0) == 0) {
            return std::stoull(line.substr(label.size()), nullptr, 16);
        }
    }
    ADD_FAILURE() << "no " << label << " line for thread " << tid;
    return 0;
}

bool in_mask(std::uint64_t mask, int signal) {
    return ((mask >> static_cast<unsigned>(signal - 1)) & 1U) != 0;
}

bool pending_for(pid_t tid, int signal) {
    return in_mask(task_mask(tid, "SigPnd:"), signal);
}

// Whether procfs shows the signals a thread blocks as it blocks them. A
// user-mode emulator (qemu-user) keeps its guest's mask to itself, and procfs
// shows the host thread's instead.
bool procfs_shows_blocked_signals() {
    const sigset_t probe = only_signal(SIGUSR2);
    sigset_t before{};
    pthread_sigmask(SIG_BLOCK, &probe, &before);
    const bool shown = in_mask(task_mask(gettid(), "SigBlk:"), SIGUSR2);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return shown;
}

std::atomic<int> host_handler_calls{0};

void counts_calls(int /*signal*/) {
    host_handler_calls.fetch_add(1);
}

// The host's signal waits until the thread is resumed, and is not lost: the
// park blocks every signal a host can handle, while it lasts.
TEST_F(park_handler_test, AParkedThreadRunsNoneOfTheHostsHandlersUntilResumed) {
    if (!procfs_shows_blocked_signals()) {
        GTEST_SKIP() << "procfs does not show the signals a thread blocks (as under qemu-user)";
    }
    struct sigaction handler {};
    handler.sa_handler = counts_calls;
    sigemptyset(&handler.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR1, &handler, &before), 0);
    host_handler_calls.store(0);

    const test_thread& a = start_thread();
    ASSERT_EQ(velmar.open(a.id_value(), 0.0), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    ASSERT_TRUE(a.parks_eventually());
    const std::uint64_t blocked = task_mask(a.tid(), "SigBlk:");
    std::string reaching;
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        // SIGKILL and SIGSTOP cannot be blocked, and the C library keeps the
        // signals between the standard and the real-time ones to itself.
        const bool hosts =
            signal != SIGKILL && signal != SIGSTOP && (signal <= SIGSYS || signal >= SIGRTMIN);
        if (hosts && !in_mask(blocked, signal)) {
            reaching += ' ';
            reaching += std::to_string(signal);
        }
    }
    EXPECT_EQ(reaching, "") << "signals that reach the parked thread";
    ASSERT_EQ(syscall(SYS_tgkill, getpid(), a.tid(), SIGUSR1), 0);
    EXPECT_TRUE(pending_for(a.tid(), SIGUSR1));
    EXPECT_EQ(host_handler_calls.load(), 0) << "the host's handler ran in the parked thread";
    EXPECT_TRUE(a.parked());

    ASSERT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(eventually([] { return host_handler_calls.load() == 1; }))
        << "the host's signal was lost";
    EXPECT_TRUE(a.moves_eventually());
    sigaction(SIGUSR1, &before, nullptr);
}

// The stack pointer a thread had as it entered the system call it is blocked
// in, from /proc/self/task/TID/syscall (its number, six arguments, the stack
// pointer and the program counter); 0 when it shows none.
std::uintptr_t system_call_stack_pointer(pid_t tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string field;
    for (int i = 0; i < 8 && file >> field; ++i) {
    }
    return file ? static_cast<std::uintptr_t>(std::stoull(field, nullptr, 16)) : 0;
}

// An alternate signal stack a thread installs for itself, and takes down
// before it ends.
struct alternate_stack {
    static constexpr std::size_t bytes = std::size_t{64} * 1024;
    std::vector<unsigned char> memory = std::vector<unsigned char>(bytes);
    std::atomic<bool> installed{false};

    [[nodiscard]] bool holds(std::uintptr_t address) const {
        const auto start = reinterpret_cast<std::uintptr_t>(memory.data());
        return address >= start && address < start + memory.size();
    }
};

test_thread::body runs_on(const std::shared_ptr<alternate_stack>& stack) {
    return [stack](test_thread& self) {
        stack_t own{};
        own.ss_sp = stack->memory.data();
        own.ss_size = stack->memory.size();
        stack->installed.store(sigaltstack(&own, nullptr) == 0);
        test_thread::spin(self);
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    };
}

// A host that gives its threads alternate signal stacks, as for threads whose
// own stacks are small, has every handler run there, the park's too: the
// parked thread waits with its stack pointer on the alternate stack.
TEST_F(park_handler_test, AParkedThreadWaitsOnTheAlternateSignalStackItWasGiven) {
    if (view_of(blocking_call::futex_wait).number != SYS_futex) {
        GTEST_SKIP() << "procfs shows the emulator's own system calls and stack (as under "
                        "qemu-user)";
    }
    auto stack = std::make_shared<alternate_stack>();
    const test_thread& a = start_thread(runs_on(stack));
    ASSERT_TRUE(eventually([&] { return stack->installed.load(); }));
    ASSERT_EQ(velmar.open(a.id_value(), 0.0), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    ASSERT_TRUE(a.parks_eventually());
    const std::uintptr_t stack_pointer = system_call_stack_pointer(a.tid());
    EXPECT_TRUE(stack->holds(stack_pointer))
        << "parked on its own stack, at 0x" << std::hex << stack_pointer;
    ASSERT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(a.moves_eventually());
}

}  // namespace
}  // namespace velmar_linux
