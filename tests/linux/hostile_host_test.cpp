// Hosts that do awkward things around the library: fork or take a signal in
// the middle of a call, take the park signal themselves, keep it blocked
// across pairs, run under a system call filter, replace themselves with
// execve, and fill the thread table.
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "host_fixture.h"
#include "raw_clone.h"
#include "seccomp_filter.h"

namespace velmar_linux {
namespace {

using hostile_host_test = host_test;

bool pending_here(int signal) {
    sigset_t pending{};
    sigpending(&pending);
    return sigismember(&pending, signal) == 1;
}

// A thread that blocks the park signal, so that a suspend of it waits for
// the whole bound; `asked` is set once a park signal is pending for it,
// that is, once the suspending call is under way.
struct held_off_thread {
    int signal = 0;
    std::atomic<bool> blocked{false};
    std::atomic<bool> asked{false};
    // Where set, the thread that the held-off thread sends SIGUSR1 the moment
    // it is asked to park, while the suspend that asked still waits for it
    // (200 ms at most, which a test thread polling under load may miss); and
    // whether that tgkill succeeded.
    std::atomic<bool> tell_when_asked{false};
    std::atomic<pid_t> told{0};
    std::atomic<int> tell_result{1};
};

test_thread::body holds_off(const std::shared_ptr<held_off_thread>& state) {
    return [state](test_thread& self) {
        const sigset_t park = only_signal(state->signal);
        pthread_sigmask(SIG_BLOCK, &park, nullptr);
        state->blocked.store(true);
        while (!self.stop_requested()) {
            if (!state->asked.load() && pending_here(state->signal)) {
                if (state->tell_when_asked.load()) {
                    pid_t target = 0;
                    while ((target = state->told.load()) == 0) {
                    }
                    state->tell_result.store(
                        static_cast<int>(syscall(SYS_tgkill, getpid(), target, SIGUSR1)));
                }
                state->asked.store(true);
            }
            self.step();
        }
    };
}

// A call under way in a thread of its own, which a test can leave behind if
// it never returns.
class call_in_thread {
  public:
    explicit call_in_thread(velmar_suspend_fn call)
        : thread_([this, call] {
              tid_.store(gettid());
              result_.store(call());
              done_.store(true);
          }) {
        while (tid_.load() == 0) {
            std::this_thread::yield();
        }
    }
    ~call_in_thread() {
        if (done_.load()) {
            thread_.join();
        } else {
            thread_.detach();  // hung: the failure is reported already
        }
    }
    call_in_thread(const call_in_thread&) = delete;
    call_in_thread& operator=(const call_in_thread&) = delete;
    call_in_thread(call_in_thread&&) = delete;
    call_in_thread& operator=(call_in_thread&&) = delete;

    [[nodiscard]] bool returns_eventually() const {
        return eventually([this] { return done_.load(); });
    }
    [[nodiscard]] double result() const { return result_.load(); }
    [[nodiscard]] pid_t tid() const { return tid_.load(); }

  private:
    std::atomic<pid_t> tid_{0};
    std::atomic<double> result_{-1.0};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// fork() copies the library's lock as it is. Forked while another thread is
// inside a suspend, the child must still find the library free: its first
// call answers, whatever the parent's threads were doing.
TEST_F(hostile_host_test, AChildForkedDuringAnotherThreadsCallAnswersItsFirstCall) {
    auto first = std::make_shared<held_off_thread>();
    auto second = std::make_shared<held_off_thread>();
    first->signal = second->signal = park_signal_in_use();
    ASSERT_NE(first->signal, 0);
    const test_thread& a = start_thread(holds_off(first));
    const test_thread& b = start_thread(holds_off(second));
    ASSERT_TRUE(eventually([&] { return first->blocked.load() && second->blocked.load(); }));
    ASSERT_EQ(velmar.open(a.id_value(), b.id_value()), 1.0);

    const call_in_thread suspending(velmar.suspend);
    ASSERT_TRUE(eventually([&] { return first->asked.load(); }));
    const velmar_library& library = velmar;
    const child_outcome child = run_in_child([&library] {
        const bool answered =
            library.discard() == 1.0 && library.suspend() == 1.0 && library.resume() == 1.0;
        return answered ? 0 : 1;
    });
    EXPECT_TRUE(child.succeeded()) << child.describe();

    ASSERT_TRUE(suspending.returns_eventually());
    EXPECT_EQ(suspending.result(), 1.0);
    EXPECT_EQ(velmar.resume(), 1.0);
}

// Set by the test between a Suspend that answered 1.0 and the Resume after
// it: a child's copy of the process shows whether its fork happened while the
// pair was reported suspended.
std::atomic<bool> pair_reported_suspended{false};

// A thread of the pair that starts a child process again and again, as a host
// thread that runs subprocesses does: it parks like any other thread, so no
// fork happens while a Suspend reports it stopped. Each child ends at once
// with what its copy of the flag says.
TEST_F(hostile_host_test, AThreadThatForksIsSuspendedLikeAnyOther) {
    auto forks_while_suspended = std::make_shared<std::atomic<int>>(0);
    auto forks = std::make_shared<std::atomic<int>>(0);
    const test_thread& forking = start_thread([forks_while_suspended, forks](test_thread& self) {
        while (!self.stop_requested()) {
            const pid_t child = fork();
            if (child == 0) {
                _exit(pair_reported_suspended.load() ? 1 : 0);
            }
            int status = 0;
            if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                WEXITSTATUS(status) == 1) {
                forks_while_suspended->fetch_add(1);
            }
            forks->fetch_add(1);
            self.step();
        }
    });
    const test_thread& other = start_thread();
    ASSERT_EQ(velmar.open(forking.id_value(), other.id_value()), 1.0);
    constexpr int rounds = 100;
    for (int round = 0; round < rounds; ++round) {
        const int forks_before = forks->load();
        ASSERT_TRUE(eventually([&] { return forks->load() > forks_before; }));
        ASSERT_EQ(velmar.suspend(), 1.0);
        pair_reported_suspended.store(true);
        EXPECT_TRUE(forking.parks_eventually()) << "round " << round;
        pair_reported_suspended.store(false);
        ASSERT_EQ(velmar.resume(), 1.0);
    }
    EXPECT_EQ(forks_while_suspended->load(), 0) << "of " << rounds << " suspends";
}

// A forked child is another process, whether fork ran the library's atfork
// handlers or not (_Fork runs none): it reports its own identifier, its copy
// of the parent's pair leaves the parent's threads alone, and it parks and
// lets go threads of its own. The parent has used the library before.
struct fork_case {
    const char* name;
    fork_call make_child;
};

void PrintTo(const fork_case& c, std::ostream* out) {
    *out << c.name;
}

class forked_child_test : public host_test, public ::testing::WithParamInterface<fork_case> {
  protected:
    void SetUp() override {
        host_test::SetUp();
        a_ = &start_thread();
        b_ = &start_thread();
        ASSERT_EQ(velmar.open(a_->id_value(), b_->id_value()), 1.0);
        ASSERT_EQ(velmar.suspend(), 1.0);
        ASSERT_EQ(velmar.resume(), 1.0);
        ASSERT_EQ(velmar.get_process(), expected_process_value());
    }

    // The parent's threads, which no call of the child may park.
    void expect_parents_threads_running() const {
        EXPECT_FALSE(a_->parked() || b_->parked()) << "the child parked a thread of its parent";
        EXPECT_TRUE(a_->moves_eventually() && b_->moves_eventually());
    }

  private:
    const test_thread* a_ = nullptr;
    const test_thread* b_ = nullptr;
};

TEST_P(forked_child_test, ReportsItselfAndLeavesTheParentsThreadsAlone) {
    const child_outcome child = run_in_child(
        [this] {
            if (velmar.get_process() != expected_process_value()) {
                return 1;
            }
            return velmar.suspend() == 1.0 && velmar.resume() == 1.0 ? 0 : 2;
        },
        GetParam().make_child);
    EXPECT_TRUE(child.succeeded())
        << child.describe() << " (1: the parent's process identifier, 2: a refused call)";
    expect_parents_threads_running();
}

TEST_P(forked_child_test, ParksAndLetsGoThreadsOfItsOwn) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer starts no thread in a child of a multi-threaded process";
#endif
    // qemu-user fails an assertion of its own when a child forked from a
    // multi-threaded guest starts a thread; a kernel never refuses.
    const child_outcome probe = run_in_child(
        [] {
            std::thread([] {}).join();
            return 0;
        },
        GetParam().make_child);
    if (!probe.succeeded()) {
        GTEST_SKIP() << "this system starts no thread in a child forked from a multi-threaded "
                        "process (a child that tried "
                     << probe.describe() << "), as under qemu-user";
    }
    const child_outcome child = run_in_child(
        [this] {
            const test_thread& own_a = start_thread();
            const test_thread& own_b = start_thread();
            if (velmar.open(own_a.id_value(), own_b.id_value()) != 1.0 || velmar.suspend() != 1.0) {
                return 1;
            }
            if (!own_a.parks_eventually() || !own_b.parks_eventually()) {
                return 2;
            }
            if (velmar.resume() != 1.0 || !own_a.moves_eventually() || !own_b.moves_eventually()) {
                return 3;
            }
            return 0;
        },
        GetParam().make_child);
    EXPECT_TRUE(child.succeeded())
        << child.describe() << " (1: a refused call, 2: not parked, 3: not let go)";
    expect_parents_threads_running();
}

INSTANTIATE_TEST_SUITE_P(hostile_host, forked_child_test,
                         ::testing::Values(fork_case{"fork", fork},
                                           fork_case{"fork_without_atfork_handlers", _Fork}),
                         [](const auto& info) { return std::string(info.param.name); });

// A host's signal handler that calls the library, taken by a thread that is
// inside a Suspend itself, which waits for a thread that holds the park
// signal off. The handler's call must not wait for the lock that its own
// thread holds: a Suspend or Resume there is refused, and an Open or Discard
// answers 1.0 and is in place once the interrupted call returns.
enum class handler_call { suspend, resume, open_other_thread, discard };

struct nested_call_case {
    const char* name;
    handler_call call;
    double answer;
    bool pair_replaced;  // by the time the interrupted Suspend returns
};

void PrintTo(const nested_call_case& c, std::ostream* out) {
    *out << c.name;
}

// What the handler reads: set before the signal is sent.
std::atomic<const velmar_library*> library_for_handler{nullptr};
std::atomic<handler_call> call_for_handler{handler_call::suspend};
std::atomic<double> other_thread_for_handler{0.0};
std::atomic<double> handler_result{-1.0};

void calls_the_library(int /*signal*/) {
    const velmar_library& velmar = *library_for_handler.load();
    double result = -1.0;
    switch (call_for_handler.load()) {
        case handler_call::suspend:
            result = velmar.suspend();
            break;
        case handler_call::resume:
            result = velmar.resume();
            break;
        case handler_call::open_other_thread:
            result = velmar.open(other_thread_for_handler.load(), 0.0);
            break;
        case handler_call::discard:
            result = velmar.discard();
            break;
    }
    handler_result.store(result);
}

class nested_call_test : public host_test,
                         public ::testing::WithParamInterface<nested_call_case> {};

TEST_P(nested_call_test, AHandlerThatCallsTheLibraryInsideACallDoesNotHang) {
    const nested_call_case& c = GetParam();
    auto state = std::make_shared<held_off_thread>();
    state->signal = park_signal_in_use();
    ASSERT_NE(state->signal, 0);
    const test_thread& blocking = start_thread(holds_off(state));
    const test_thread& other = start_thread(test_thread::spin);
    ASSERT_TRUE(eventually([&] { return state->blocked.load(); }));
    ASSERT_EQ(velmar.open(blocking.id_value(), 0.0), 1.0);

    library_for_handler.store(&velmar);
    call_for_handler.store(c.call);
    other_thread_for_handler.store(other.id_value());
    handler_result.store(-1.0);
    struct sigaction handler {};
    handler.sa_handler = calls_the_library;
    sigemptyset(&handler.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR1, &handler, &before), 0);

    state->tell_when_asked.store(true);
    const call_in_thread suspending(velmar.suspend);
    state->told.store(suspending.tid());
    ASSERT_TRUE(eventually([&] { return state->asked.load(); }));
    ASSERT_EQ(state->tell_result.load(), 0) << "the signal found the suspend gone";

    EXPECT_TRUE(suspending.returns_eventually()) << "the interrupted call hung";
    EXPECT_TRUE(eventually([] { return handler_result.load() >= 0.0; }))
        << "the handler's call hung";
    EXPECT_EQ(suspending.result(), 1.0);
    EXPECT_EQ(handler_result.load(), c.answer);
    if (c.pair_replaced) {
        // Open and Discard leave a pair that is not suspended; the blocking
        // thread stays suspended, as a replaced pair leaves its threads.
        EXPECT_EQ(velmar.suspend(), 1.0);
        if (c.call == handler_call::open_other_thread) {
            EXPECT_TRUE(other.parks_eventually());
        }
    }
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(other.moves_eventually());
    sigaction(SIGUSR1, &before, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, nested_call_test,
    ::testing::Values(nested_call_case{"suspend", handler_call::suspend, 0.0, false},
                      nested_call_case{"resume", handler_call::resume, 0.0, false},
                      nested_call_case{"open", handler_call::open_other_thread, 1.0, true},
                      nested_call_case{"discard", handler_call::discard, 1.0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A host thread with a cancellation pending, which it acts on at the first
// cancellation point it reaches. None may lie inside a call: a thread ended
// there would leave the library's lock held for good. Open binds anchors
// (procfs directories in one build), the process's first Suspend chooses its
// signal and reads procfs to do so, and Discard closes the anchors.
struct cancelled_caller {
    const velmar_library* velmar = nullptr;
    double paired_thread = 0.0;
    std::atomic<int> calls_returned{0};
};

void* calls_with_a_cancellation_pending(void* argument) {
    auto& caller = *static_cast<cancelled_caller*>(argument);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
    pthread_cancel(pthread_self());
    const velmar_library& velmar = *caller.velmar;
    for (const auto& call : {+[](const velmar_library&v, double id) { return v.open(id, 0.0); },
                             +[](const velmar_library&v, double) { return v.suspend(); },
                             +[](const velmar_library&v, double) { return v.resume(); },
                             +[](const velmar_library&v, double) { return v.discard(); }}) {
        if (call(velmar, caller.paired_thread) == 1.0) {
            caller.calls_returned.fetch_add(1);
        }
    }
    pthread_testcancel();  // where the cancellation is taken
    return nullptr;
}

// The library's locks name their holder by pthread_self, and its suspend
// tells a caller from a paired thread by the thread pointer their parks ran
// with. A raw clone of the caller shares both: it must still be parked when
// its creator's suspend returns, round after round, and the creator spared.
TEST_F(hostile_host_test, AThreadSharingItsCreatorsThreadPointerIsParkedByItsCreatorsSuspends) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer keeps each thread's state in thread-local storage, which a "
                    "raw clone shares with its creator";
#endif
    const raw_clone clone_of_this;
    ASSERT_GT(clone_of_this.tid(), 0) << std::strerror(errno);
    const test_thread& other = start_thread();
    ASSERT_EQ(velmar.open(static_cast<double>(clone_of_this.tid()), other.id_value()), 1.0);
    const auto in_library = [this](std::uintptr_t address) { return velmar.holds(address); };
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(velmar.suspend(), 1.0) << round;
        const std::uint64_t held = clone_of_this.steps();
        EXPECT_TRUE(eventually([&] { return is_parked(clone_of_this.tid(), in_library); }))
            << "round " << round;
        EXPECT_EQ(clone_of_this.steps(), held) << "round " << round << ": ran after the suspend";
        EXPECT_TRUE(other.parks_eventually()) << "round " << round;
        ASSERT_EQ(velmar.resume(), 1.0) << round;
        const std::uint64_t before = clone_of_this.steps();
        EXPECT_TRUE(eventually([&] { return clone_of_this.steps() != before; })) << round;
    }
    EXPECT_EQ(velmar.discard(), 1.0);
}

TEST_F(hostile_host_test, ACallingThreadsPendingCancellationIsNotTakenInsideACall) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer leaves a cancelled thread's unwound stack marked, and "
                    "reports it when the thread is destroyed";
#endif
    const test_thread& paired = start_thread(test_thread::spin);
    cancelled_caller caller;
    caller.velmar = &velmar;
    caller.paired_thread = paired.id_value();
    pthread_t thread{};
    ASSERT_EQ(pthread_create(&thread, nullptr, calls_with_a_cancellation_pending, &caller), 0);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    ASSERT_EQ(caller.calls_returned.load(), 4) << "the thread was cancelled inside a call";
    EXPECT_TRUE(paired.moves_eventually());
    EXPECT_EQ(velmar.suspend(), 1.0) << "the library's lock is free for the next caller";
    EXPECT_EQ(velmar.resume(), 1.0);
}

// A thread that blocks the park signal and takes it itself, as a host that
// waits for signals with sigtimedwait does. Later suspends must notice that
// no signal is on its way any more, and send one: also while the suspend
// waits out its bound for a first thread that holds the signal off for good.
struct taken_signal_case {
    const char* name;
    bool behind_a_thread_holding_off;
};

void PrintTo(const taken_signal_case& c, std::ostream* out) {
    *out << c.name;
}

class taken_signal_test : public host_test,
                          public ::testing::WithParamInterface<taken_signal_case> {};

TEST_P(taken_signal_test, AParkSignalTheThreadTookItselfIsSentAgain) {
    const int signal = park_signal_in_use();
    ASSERT_NE(signal, 0);
    double first = 0.0;
    if (GetParam().behind_a_thread_holding_off) {
        auto state = std::make_shared<held_off_thread>();
        state->signal = signal;
        first = start_thread(holds_off(state)).id_value();
        ASSERT_TRUE(eventually([&] { return state->blocked.load(); }));
    }
    auto blocked = std::make_shared<std::atomic<bool>>(false);
    auto taken = std::make_shared<std::atomic<int>>(0);
    auto unblock = std::make_shared<std::atomic<bool>>(false);
    auto unblocked = std::make_shared<std::atomic<bool>>(false);
    const test_thread& waiting = start_thread([=](test_thread& self) {
        const sigset_t park = only_signal(signal);
        pthread_sigmask(SIG_BLOCK, &park, nullptr);
        blocked->store(true);
        const timespec a_moment{0, 1000000};
        while (!unblock->load()) {
            if (sigtimedwait(&park, nullptr, &a_moment) == signal) {
                taken->fetch_add(1);
            }
            self.step();
        }
        pthread_sigmask(SIG_UNBLOCK, &park, nullptr);
        unblocked->store(true);
        test_thread::spin(self);
    });
    // A suspend before the thread blocks the signal would park it instead.
    ASSERT_TRUE(eventually([&] { return blocked->load(); }));
    const double second = waiting.id_value();
    ASSERT_EQ(velmar.open(first == 0.0 ? second : first, first == 0.0 ? 0.0 : second), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    ASSERT_TRUE(eventually([&] { return taken->load() > 0; }));
    ASSERT_EQ(velmar.resume(), 1.0);
    unblock->store(true);
    ASSERT_TRUE(eventually([&] { return unblocked->load(); }));

    ASSERT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(waiting.parks_eventually()) << "no park signal reached the thread";
    ASSERT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(waiting.moves_eventually());
}

INSTANTIATE_TEST_SUITE_P(hostile_host, taken_signal_test,
                         ::testing::Values(taken_signal_case{"alone", false},
                                           taken_signal_case{"behind_a_thread_holding_off", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A thread that keeps the park signal blocked while the host opens, suspends,
// resumes and discards pair after pair with it: at most one park signal is
// ever pending for it, whatever became of the records that sent them. The
// thread counts what is pending by taking it.
TEST_F(hostile_host_test, AThreadThatRejoinsPairsWhileBlockingHasOneSignalPendingAtMost) {
    const int signal = park_signal_in_use();
    ASSERT_NE(signal, 0);
    auto pending = std::make_shared<pending_signal_count>();
    pending->signal = signal;
    const test_thread& blocking = start_thread(blocks_then_counts_pending(pending));
    ASSERT_TRUE(eventually([&] { return pending->blocked.load(); }));
    for (int round = 0; round < 8; ++round) {
        ASSERT_EQ(velmar.open(blocking.id_value(), 0.0), 1.0);
        ASSERT_EQ(velmar.suspend(), 1.0);
        ASSERT_EQ(velmar.resume(), 1.0);
        ASSERT_EQ(velmar.discard(), 1.0);
    }
    pending->count.store(true);
    ASSERT_TRUE(eventually([&] { return pending->taken.load() >= 0; }));
    EXPECT_LE(pending->taken.load(), 1);
}

constexpr int child_skipped = 77;

// Whatever error a filter gives pidfd_open, short of "no such thread", the
// library falls back to its procfs anchors and really parks the thread.
TEST_F(hostile_host_test, AThreadIsParkedWhenPidfdOpenIsRefusedWithAnyError) {
    if (const std::string why = why_filters_unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    for (const int error : {EACCES, ENOTSUP, EBUSY}) {
        const child_outcome child = run_in_child([this, error] {
            // Installed in the child's calling thread, and inherited by the
            // threads it starts.
            if (!install_for_this_thread(refusing_call(SYS_pidfd_open, error))) {
                return child_skipped;
            }
            const test_thread& t = start_thread();
            if (velmar.open(t.id_value(), 0.0) != 1.0 || velmar.suspend() != 1.0) {
                return 1;
            }
            return t.parks_eventually() ? 0 : 2;
        });
        if (child.exited && child.exit_code == child_skipped) {
            GTEST_SKIP() << "this system refuses a seccomp filter to an unprivileged process";
        }
        EXPECT_TRUE(child.succeeded()) << std::strerror(error) << ": " << child.describe()
                                       << " (2: the thread was not parked)";
    }
}

std::string exec_target() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "velmar_exec_target")
        .string();
}

// Why this process's children cannot replace themselves with `target`, or
// empty when they can. Under a user-mode emulator the kernel runs a program
// of the guest's architecture only where an entry of binfmt_misc hands it to
// the emulator; without one, execve fails with ENOEXEC.
std::string why_cannot_execute(const std::string& target) {
    const child_outcome child = run_in_child([&target] {
        const std::array<char*, 2> argv = {const_cast<char*>(target.c_str()), nullptr};
        execv(target.c_str(), argv.data());
        return errno == ENOEXEC ? 1 : 2;
    });
    if (child.exited && child.exit_code == 1) {
        return "the kernel cannot run " + target +
               " (ENOEXEC): an emulated program, and no binfmt_misc entry for its architecture";
    }
    return {};
}

// A paired thread that blocks the park signal, is suspended, resumed (before
// it could park) and then replaces the process with execve. The new program
// unblocks every signal, as many do; no park signal may be left for it,
// since it has no handler for one and would be ended.
TEST_F(hostile_host_test, ANewProgramExecutedByAPairedThreadGetsNoParkSignal) {
    const std::string target = exec_target();
    ASSERT_TRUE(std::filesystem::exists(target)) << target;
    if (const std::string why = why_cannot_execute(target); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const child_outcome child = run_in_child([this, &target] {
        auto state = std::make_shared<held_off_thread>();
        state->signal = park_signal_in_use();
        auto go = std::make_shared<std::atomic<bool>>(false);
        const held_off_thread& seen = *state;
        const test_thread& executing = start_thread([state, go, &target](test_thread& self) {
            const sigset_t park = only_signal(state->signal);
            pthread_sigmask(SIG_BLOCK, &park, nullptr);
            state->blocked.store(true);
            while (!go->load()) {
                self.step();
            }
            const std::array<char*, 2> argv = {const_cast<char*>(target.c_str()), nullptr};
            execv(target.c_str(), argv.data());
            _exit(3);
        });
        if (!eventually([&seen] { return seen.blocked.load(); }) ||
            velmar.open(executing.id_value(), 0.0) != 1.0 || velmar.suspend() != 1.0 ||
            velmar.resume() != 1.0 || velmar.discard() != 1.0) {
            return 1;
        }
        go->store(true);
        for (;;) {
            pause();  // until the new program replaces this one
        }
    });
    EXPECT_TRUE(child.succeeded()) << child.describe();
}

// A paired thread replaces the process with execve while another thread
// suspends and resumes the pair without pause, so that park signals are on
// their way at every moment of the execve. The new program, which has no
// handler for the park signal and unblocks every signal, runs to its end.
// Repeated, since the moment matters.
TEST_F(hostile_host_test, ANewProgramExecutedWhileThePairIsBeingSuspendedRunsUndisturbed) {
    const std::string target = exec_target();
    ASSERT_TRUE(std::filesystem::exists(target)) << target;
    if (const std::string why = why_cannot_execute(target); !why.empty()) {
        GTEST_SKIP() << why;
    }
    constexpr int runs = 10;
    for (int run = 0; run < runs; ++run) {
        const child_outcome child = run_in_child([this, &target] {
            auto go = std::make_shared<std::atomic<bool>>(false);
            const test_thread& executing = start_thread([go, &target](test_thread& self) {
                while (!go->load()) {
                    self.step();
                }
                const std::array<char*, 2> argv = {const_cast<char*>(target.c_str()), nullptr};
                execv(target.c_str(), argv.data());
                _exit(3);
            });
            if (velmar.open(executing.id_value(), 0.0) != 1.0 || velmar.suspend() != 1.0 ||
                velmar.resume() != 1.0) {
                return 1;
            }
            go->store(true);
            for (;;) {  // until the new program replaces this one
                velmar.suspend();
                velmar.resume();
            }
        });
        EXPECT_TRUE(child.succeeded()) << "run " << run << ": " << child.describe();
    }
}

// With the table full, opening a new pair in place of a running one: the
// replaced pair's slots come free in the same call, and the new pair has
// them. The pairs before were left suspended, each holding its slots.
TEST_F(hostile_host_test, OpeningAPairInAFullTableTakesTheSlotsTheReplacedPairFrees) {
    constexpr int capacity = 64;
    std::vector<test_thread*> threads;
    threads.reserve(capacity + 2);
    for (int i = 0; i < capacity + 2; ++i) {
        threads.push_back(&start_thread(test_thread::idle));
    }
    const auto pair_at = [&](int first) {
        return velmar.open(threads[static_cast<std::size_t>(first)]->id_value(),
                           threads[static_cast<std::size_t>(first) + 1]->id_value());
    };
    for (int first = 0; first < capacity - 2; first += 2) {
        ASSERT_EQ(pair_at(first), 1.0);
        ASSERT_EQ(velmar.suspend(), 1.0);
    }
    ASSERT_EQ(pair_at(capacity - 2), 1.0);  // the table is full now, this pair running
    ASSERT_EQ(pair_at(capacity), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(threads[capacity]->parks_eventually());
    EXPECT_TRUE(threads[capacity + 1]->parks_eventually());
    ASSERT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(threads[capacity - 2]->moves_eventually());
    for (int i = 0; i < capacity - 2; ++i) {
        threads[static_cast<std::size_t>(i)]->abandon();  // left suspended for good
    }
}

}  // namespace
}  // namespace velmar_linux
