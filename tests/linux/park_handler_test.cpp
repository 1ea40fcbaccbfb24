// The park signal's handler: what a host sees of it while it runs, how it
// finds the park a signal is for, and which signals it passes by. A parked
// thread runs none of the host's handlers until it is resumed, and parks on
// the host's alternate signal stack where the host gave the thread one. A
// park goes out bare where the kernel keeps no value with it, and the
// handler then finds the thread's record by the thread's identifier. A
// signal that merely looks like a park parks no one: one queued by another
// process, or one left for a slot's earlier thread.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "host_fixture.h"
#include "seccomp_filter.h"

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

// The signals a host can handle and block: not SIGKILL and SIGSTOP, and not
// those between the standard and the real-time ones, which the C library
// keeps to itself.
bool host_signal(int signal) {
    return signal != SIGKILL && signal != SIGSTOP && (signal <= SIGSYS || signal >= SIGRTMIN);
}

// Whether procfs shows the signals a thread blocks as it blocks them, every
// host signal among them. A user-mode emulator (qemu-user) keeps its guest's
// mask to itself, and procfs shows the host thread's instead, in which the
// emulator leaves the signals it needs for itself open.
bool procfs_shows_blocked_signals() {
    sigset_t all{};
    sigfillset(&all);
    sigset_t before{};
    pthread_sigmask(SIG_BLOCK, &all, &before);
    const std::uint64_t shown = task_mask(gettid(), "SigBlk:");
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        if (host_signal(signal) && !in_mask(shown, signal)) {
            return false;
        }
    }
    return true;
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
        if (host_signal(signal) && !in_mask(blocked, signal)) {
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
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer takes every signal on a handler of its own and runs the "
                    "host's handler later, off the alternate stack";
#endif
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

// Where the kernel keeps no value with a park signal, it arrives bare, and
// the handler finds the thread's record by the thread's identifier: under a
// filter that refuses both calls that carry a value (the signal then goes out
// by tgkill), and past the host's limit on queued signals (the kernel then
// delivers a standard signal without its value). Each case runs in a child,
// which keeps its filter or limit to the end.
struct bare_case {
    const char* name;
    bool (*impose)();  // in the child; false when the system refuses it
    bool needs_filters;
    // Past the limit the kernel drops a real-time signal, not just its value.
    bool needs_standard_signal;
};

void PrintTo(const bare_case& c, std::ostream* out) {
    *out << c.name;
}

bool refuse_values() {
    return install_for_this_thread(refusing_call(SYS_rt_tgsigqueueinfo, EPERM)) &&
           install_for_this_thread(refusing_call(SYS_pidfd_send_signal, EPERM));
}

bool queue_nothing() {
    const rlimit none{0, 0};
    return setrlimit(RLIMIT_SIGPENDING, &none) == 0;
}

class bare_park_test : public host_test, public ::testing::WithParamInterface<bare_case> {};

constexpr int child_skipped = 77;

TEST_P(bare_park_test, AParkThatArrivesWithoutItsValueStillParksTheThread) {
    const bare_case& c = GetParam();
    if (const std::string why = why_filters_unavailable(); c.needs_filters && !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (c.needs_standard_signal && park_signal_in_use() != SIGURG) {
        GTEST_SKIP() << "the library parks with a real-time signal here, which the kernel drops "
                        "past the limit on queued signals";
    }
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer starts no thread in a child of a multi-threaded process";
#endif
    // qemu-user fails an assertion of its own when a child forked from a
    // multi-threaded guest starts a thread; a kernel never refuses.
    const child_outcome probe = run_in_child([] {
        std::thread([] {}).join();
        return 0;
    });
    if (!probe.succeeded()) {
        GTEST_SKIP() << "this system starts no thread in a child forked from a multi-threaded "
                        "process (a child that tried "
                     << probe.describe() << "), as under qemu-user";
    }
    const child_outcome child = run_in_child([this, &c] {
        if (!c.impose()) {
            return child_skipped;
        }
        // Started after, so that the thread keeps the filter too.
        const test_thread& t = start_thread();
        if (velmar.open(t.id_value(), 0.0) != 1.0 || velmar.suspend() != 1.0) {
            return 1;
        }
        if (!t.parks_eventually()) {
            return 2;
        }
        return velmar.resume() == 1.0 && t.moves_eventually() ? 0 : 3;
    });
    if (child.exited && child.exit_code == child_skipped) {
        GTEST_SKIP() << "this system refuses the child its " << c.name;
    }
    EXPECT_TRUE(child.succeeded()) << child.describe() << " (2: not parked, 3: not let go)";
}

INSTANTIATE_TEST_SUITE_P(handler, bare_park_test,
                         ::testing::Values(bare_case{"filter", refuse_values, true, false},
                                           bare_case{"queue_limit", queue_nothing, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A thread that holds the park signal off. Told to, it takes one pending for
// it, keeping what it carried, or lets the signal in.
struct holding_off {
    int signal = 0;
    std::atomic<bool> blocked{false};
    std::atomic<bool> take{false};
    std::atomic<bool> taken{false};
    siginfo_t info{};  // written before `taken` is set
    std::atomic<bool> unblock{false};
    std::atomic<bool> unblocked{false};  // set once the unblocking call returned
};

test_thread::body holds_off(const std::shared_ptr<holding_off>& state) {
    return [state](test_thread& self) {
        const sigset_t park = only_signal(state->signal);
        pthread_sigmask(SIG_BLOCK, &park, nullptr);
        state->blocked.store(true);
        while (!self.stop_requested()) {
            if (state->take.load() && !state->taken.load()) {
                const timespec no_wait{};
                if (sigtimedwait(&park, &state->info, &no_wait) == state->signal) {
                    state->taken.store(true);
                }
            }
            if (state->unblock.load() && !state->unblocked.load()) {
                // A signal pending by now is taken before this call returns.
                pthread_sigmask(SIG_UNBLOCK, &park, nullptr);
                state->unblocked.store(true);
            }
            self.step();
        }
    };
}

// Another process may queue the park signal to a thread of this one, even
// with the very value the library's own carries. The thread it reaches takes
// it for nothing: were it taken for the park it names, that thread would
// park in the place of the one asked. The value is copied from a park of the
// library's, taken by a thread that holds the signal off, so that the park it
// names stays asked.
TEST_F(park_handler_test, AParkSignalQueuedByAnotherProcessParksNoThread) {
    auto state = std::make_shared<holding_off>();
    state->signal = park_signal_in_use();
    ASSERT_NE(state->signal, 0);
    const test_thread& asked = start_thread(holds_off(state));
    const test_thread& reached = start_thread();
    ASSERT_TRUE(eventually([&] { return state->blocked.load(); }));
    ASSERT_EQ(velmar.open(asked.id_value(), 0.0), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);  // the park stays asked
    state->take.store(true);
    ASSERT_TRUE(eventually([&] { return state->taken.load(); }));
    ASSERT_EQ(state->info.si_code, SI_QUEUE) << "the library's park signal carries no value";

    const pid_t process = getpid();
    const int signal = state->signal;
    const sigval value = state->info.si_value;
    const pid_t target = reached.tid();
    const child_outcome child = run_in_child([process, signal, value, target] {
        siginfo_t info{};
        info.si_signo = signal;
        info.si_code = SI_QUEUE;
        info.si_pid = getpid();
        info.si_uid = getuid();
        info.si_value = value;
        return syscall(SYS_rt_tgsigqueueinfo, process, target, signal, &info) == 0 ? 0 : 1;
    });
    ASSERT_TRUE(child.succeeded()) << child.describe() << " (1: the signal was refused)";

    ASSERT_TRUE(eventually([&] { return !pending_for(target, signal); }));
    EXPECT_TRUE(reached.moves_eventually()) << "another process's signal parked the thread";
    ASSERT_EQ(velmar.resume(), 1.0);
    EXPECT_EQ(velmar.discard(), 1.0);
}

// A thread that holds the park signal off keeps a park signal pending after
// its pair is discarded, and its slot goes to the next thread opened. The
// signal names the slot's earlier thread: once let in, it parks no one, not
// even while the slot's new thread has a park asked.
TEST_F(park_handler_test, AParkSignalLeftForASlotsEarlierThreadParksNoOne) {
    const int signal = park_signal_in_use();
    ASSERT_NE(signal, 0);
    auto earlier = std::make_shared<holding_off>();
    auto next = std::make_shared<holding_off>();
    earlier->signal = next->signal = signal;
    const test_thread& leaving = start_thread(holds_off(earlier));
    const test_thread& arriving = start_thread(holds_off(next));
    ASSERT_TRUE(eventually([&] { return earlier->blocked.load() && next->blocked.load(); }));

    ASSERT_EQ(velmar.open(leaving.id_value(), 0.0), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    ASSERT_EQ(velmar.resume(), 1.0);
    ASSERT_EQ(velmar.discard(), 1.0);
    // The slot just freed is the first free one, and the next thread has it.
    ASSERT_EQ(velmar.open(arriving.id_value(), 0.0), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);  // the park stays asked

    earlier->unblock.store(true);
    EXPECT_TRUE(eventually([&] { return earlier->unblocked.load(); }))
        << "the signal parked the thread it was left for";
    EXPECT_TRUE(leaving.moves_eventually());
    ASSERT_EQ(velmar.resume(), 1.0);
    EXPECT_EQ(velmar.discard(), 1.0);
}

}  // namespace
}  // namespace velmar_linux
