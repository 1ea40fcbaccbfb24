// What a suspended thread goes through: it is parked by the time the call
// returns, a thread that holds the signal off neither hangs the caller nor
// escapes, and the interrupted code finds its system calls and errno as the
// kernel left them.
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <memory>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace velmar_linux {
namespace {

using suspension_test = host_test;

// Once velmar_suspend returns, neither thread takes another step. The second
// thread holds the park signal off for stretches of many steps, as a host
// does around a critical section: a suspend that returned before the thread
// had parked would see it step on to the end of its stretch. Repeated, so
// that such a suspend cannot get lucky.
TEST_F(suspension_test, SuspendReturnsOnlyOnceBothThreadsHaveStopped) {
    const int signal = park_signal_in_use();
    ASSERT_NE(signal, 0);
    const test_thread& a = start_thread();
    const test_thread& b = start_thread([signal](test_thread& self) {
        const sigset_t park = only_signal(signal);
        while (!self.stop_requested()) {
            pthread_sigmask(SIG_BLOCK, &park, nullptr);
            for (int i = 0; i < 100000; ++i) {
                self.step();
            }
            pthread_sigmask(SIG_UNBLOCK, &park, nullptr);
        }
    });
    ASSERT_EQ(velmar.open(a.id_value(), b.id_value()), 1.0);
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(velmar.suspend(), 1.0);
        const std::uint64_t a_steps = a.steps();
        const std::uint64_t b_steps = b.steps();
        ASSERT_TRUE(a.parks_eventually());
        ASSERT_TRUE(b.parks_eventually());
        EXPECT_EQ(a.steps(), a_steps) << "round " << round;
        EXPECT_EQ(b.steps(), b_steps) << "round " << round;
        ASSERT_EQ(velmar.resume(), 1.0);
        ASSERT_TRUE(a.moves_eventually());
        ASSERT_TRUE(b.moves_eventually());
    }
}

// A thread that blocks the park signal and spins until told to unblock it.
struct blocking_thread_state {
    int signal = 0;
    std::atomic<bool> blocked{false};
    std::atomic<bool> unblock{false};
    std::atomic<bool> unblocked{false};  // set once the unblocking call returned
};

test_thread::body blocks_signal_until_told(const std::shared_ptr<blocking_thread_state>& state) {
    return [state](test_thread& self) {
        const sigset_t park = only_signal(state->signal);
        pthread_sigmask(SIG_BLOCK, &park, nullptr);
        state->blocked.store(true);
        while (!self.stop_requested()) {
            if (state->unblock.load() && !state->unblocked.load()) {
                // A park pending by now is taken before this call returns.
                pthread_sigmask(SIG_UNBLOCK, &park, nullptr);
                state->unblocked.store(true);
            }
            self.step();
        }
    };
}

class blocked_signal_test : public host_test {
  protected:
    void SetUp() override {
        host_test::SetUp();
        state_->signal = park_signal_in_use();
        ASSERT_NE(state_->signal, 0);
    }

    test_thread& start_blocking_thread() {
        test_thread& thread = start_thread(blocks_signal_until_told(state_));
        EXPECT_TRUE(eventually([this] { return state_->blocked.load(); }));
        return thread;
    }

    std::shared_ptr<blocking_thread_state> state_ = std::make_shared<blocking_thread_state>();
};

TEST_F(blocked_signal_test, SuspendGivesUpInBoundedTimeAndTheThreadParksOnceItUnblocks) {
    const test_thread& blocking = start_blocking_thread();
    const test_thread& other = start_thread();
    ASSERT_EQ(velmar.open(blocking.id_value(), other.id_value()), 1.0);

    // Returns although the first thread cannot park now; the second is parked.
    ASSERT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(other.parks_eventually());
    EXPECT_TRUE(blocking.moves_eventually());
    EXPECT_FALSE(blocking.parked());

    state_->unblock.store(true);
    EXPECT_TRUE(blocking.parks_eventually());
    EXPECT_FALSE(state_->unblocked.load()) << "parked inside the call that unblocked the signal";

    ASSERT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(eventually([this] { return state_->unblocked.load(); }));
    EXPECT_TRUE(blocking.moves_eventually());
    EXPECT_TRUE(other.moves_eventually());
}

TEST_F(blocked_signal_test, ResumeBeforeTheThreadCouldParkCancelsThePark) {
    const test_thread& blocking = start_blocking_thread();
    ASSERT_EQ(velmar.open(blocking.id_value(), 0.0), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    ASSERT_EQ(velmar.resume(), 1.0);

    // The signal is still pending; taking it must not park the thread.
    state_->unblock.store(true);
    EXPECT_TRUE(eventually([this] { return state_->unblocked.load(); }))
        << "the thread parked although it had been resumed";
    EXPECT_TRUE(blocking.moves_eventually());

    // And the next round parks it as usual.
    ASSERT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(blocking.parks_eventually());
    ASSERT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(blocking.moves_eventually());
}

// A thread that keeps blocking the signal collects one pending signal at most,
// however often it is suspended, so that it never fills the signal queue. The
// thread counts what is pending for it by taking it with sigtimedwait. The
// suspends wait until the thread has blocked the signal: a round that parked
// it instead would leave nothing pending and hide a signal sent per round.
TEST_F(blocked_signal_test, RepeatedSuspendsOfABlockingThreadQueueOneSignal) {
    auto pending = std::make_shared<pending_signal_count>();
    pending->signal = state_->signal;
    const test_thread& blocking = start_thread(blocks_then_counts_pending(pending));
    ASSERT_TRUE(eventually([&] { return pending->blocked.load(); }));
    ASSERT_EQ(velmar.open(blocking.id_value(), 0.0), 1.0);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(velmar.suspend(), 1.0);
        EXPECT_FALSE(blocking.parked()) << "round " << round;
        ASSERT_EQ(velmar.resume(), 1.0);
    }
    pending->count.store(true);
    ASSERT_TRUE(eventually([&] { return pending->taken.load() >= 0; }));
    EXPECT_EQ(pending->taken.load(), 1);
}

// What a thread parked in the middle of a system call gets back from it.
struct interrupted_call {
    std::atomic<bool> returned{false};
    long result = 0;
    int error = 0;
    char byte = 0;
    timespec left{};
};

// Both ends of a pipe, closed at the end of the test: the write end first, so
// that a reader still blocked on the pipe sees its end and finishes.
struct test_pipe {
    test_pipe() { EXPECT_EQ(pipe(ends.data()), 0); }
    ~test_pipe() {
        close(ends[1]);
        close(ends[0]);
    }
    test_pipe(const test_pipe&) = delete;
    test_pipe& operator=(const test_pipe&) = delete;
    test_pipe(test_pipe&&) = delete;
    test_pipe& operator=(test_pipe&&) = delete;

    std::array<int, 2> ends{};
};

TEST_F(suspension_test, AReadParkedMidwayRestartsAndReturnsTheData) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer holds a signal back until a blocking read has returned";
#endif
    const test_pipe pipe;
    auto call = std::make_shared<interrupted_call>();
    const int read_end = pipe.ends[0];
    const test_thread& reader = start_thread([call, read_end](test_thread& /*self*/) {
        errno = 0;
        call->result = read(read_end, &call->byte, 1);
        call->error = errno;
        call->returned.store(true);
    });
    ASSERT_TRUE(eventually([&] { return blocked_in(reader.tid(), blocking_call::pipe_read); }));

    ASSERT_EQ(velmar.open(reader.id_value(), 0.0), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    ASSERT_TRUE(reader.parks_eventually());
    const char byte = 'v';
    ASSERT_EQ(write(pipe.ends[1], &byte, 1), 1);
    int unread = 0;
    ASSERT_EQ(ioctl(read_end, FIONREAD, &unread), 0);
    EXPECT_EQ(unread, 1) << "a parked thread read from the pipe";
    EXPECT_FALSE(call->returned.load());

    ASSERT_EQ(velmar.resume(), 1.0);
    ASSERT_TRUE(eventually([&] { return call->returned.load(); }));
    EXPECT_EQ(call->result, 1) << "the read was not restarted (errno " << call->error << ")";
    EXPECT_EQ(call->error, 0);
    EXPECT_EQ(call->byte, 'v');
}

// Sleeps are never restarted after a handler has run (signal(7)): the call
// returns EINTR with the time left, as for any signal the host handles, and a
// host's retry loop sleeps the rest.
TEST_F(suspension_test, ANanosleepParkedMidwayReportsEintrAndTheTimeLeft) {
    constexpr time_t requested_seconds = 60;
    auto call = std::make_shared<interrupted_call>();
    const test_thread& sleeper = start_thread([call](test_thread& /*self*/) {
        const timespec requested{requested_seconds, 0};
        errno = 0;
        call->result = nanosleep(&requested, &call->left);
        call->error = errno;
        call->returned.store(true);
    });
    ASSERT_TRUE(eventually([&] { return blocked_in(sleeper.tid(), blocking_call::nanosleep); }));

    ASSERT_EQ(velmar.open(sleeper.id_value(), 0.0), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    ASSERT_TRUE(sleeper.parks_eventually());
    EXPECT_FALSE(call->returned.load());
    ASSERT_EQ(velmar.resume(), 1.0);

    ASSERT_TRUE(eventually([&] { return call->returned.load(); }));
    EXPECT_EQ(call->result, -1);
    EXPECT_EQ(call->error, EINTR);
    EXPECT_GT(call->left.tv_sec, 0);
    EXPECT_LE(call->left.tv_sec, requested_seconds);
}

// glibc's set-ID calls signal every thread and wait until each has changed
// its credentials, so a parked thread must still take that signal, or a
// host's setuid would hang. The parked thread then goes back to waiting, and
// later finds errno as it left it.
TEST_F(suspension_test, AParkedThreadTakesTheSetIdBroadcastAndStaysParked) {
    constexpr int marker = 4242;
    auto changed = std::make_shared<std::atomic<int>>(0);
    const test_thread& a = start_thread([changed](test_thread& self) {
        errno = marker;
        while (!self.stop_requested()) {
            if (errno != marker) {
                changed->fetch_add(1);
                errno = marker;
            }
            self.step();
        }
    });
    ASSERT_EQ(velmar.open(a.id_value(), 0.0), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    ASSERT_TRUE(a.parks_eventually());
    const std::uint64_t parked_at = a.steps();

    auto set_id_returned = std::make_shared<std::atomic<bool>>(false);
    start_thread([set_id_returned](test_thread& self) {
        // Changes nothing, but runs on every thread of the process.
        EXPECT_EQ(setresuid(static_cast<uid_t>(-1), static_cast<uid_t>(-1), static_cast<uid_t>(-1)),
                  0);
        set_id_returned->store(true);
        test_thread::spin(self);
    });
    const bool returned = eventually([&] { return set_id_returned->load(); });
    EXPECT_TRUE(returned) << "setresuid hangs while a thread is parked";
    EXPECT_TRUE(a.parks_eventually());
    EXPECT_EQ(a.steps(), parked_at);

    ASSERT_EQ(velmar.resume(), 1.0);
    ASSERT_TRUE(a.moves_eventually());
    ASSERT_TRUE(eventually([&] { return set_id_returned->load(); }));
    EXPECT_EQ(changed->load(), 0) << "errno changed under the thread";
}

}  // namespace
}  // namespace velmar_linux
