// A handle stays bound to the thread it was opened for: once that thread has
// ended and the kernel has given its identifier to a new thread of the same
// process, the old handle must not park the new thread.
//
// The kernel hands out identifiers in order, so to make it give one out again
// the test runs in a pid namespace of its own, where it is the only process
// and sets the next identifier through /proc/sys/kernel/ns_last_pid, with a
// procfs of the new namespace, which is what /proc/self/task means there
// (pid_namespace.h). Where namespaces are not available the test is skipped.
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "pid_namespace.h"
#include "seccomp_filter.h"

namespace velmar_linux {
namespace {

// The next thread the process starts gets `tid`.
bool next_thread_gets(pid_t tid) {
    return write_file("/proc/sys/kernel/ns_last_pid", std::to_string(tid - 1));
}

class tid_reuse_test : public host_test {
  protected:
    // A thread given the number of one that has ended, or null. The kernel
    // frees an identifier a moment after the thread has left /proc: a thread
    // started in that moment gets the next one, so it tries again.
    const test_thread* start_thread_numbered(pid_t number) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (!next_thread_gets(number)) {
                return nullptr;
            }
            test_thread& started = start_thread();
            if (started.tid() == number) {
                return &started;
            }
            static_cast<void>(started.finish());  // a thread of no use here
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return nullptr;
    }
};

TEST_F(tid_reuse_test, ANewThreadWithTheNumberOfAnEndedOneIsNotParkedThroughTheOldHandle) {
    ASSERT_EQ(getpid(), 1) << "not running in a pid namespace of its own";
    test_thread& ended = start_thread();
    const test_thread& keeper = start_thread();
    const pid_t reused = ended.tid();
    ASSERT_EQ(velmar.open(ended.id_value(), keeper.id_value()), 1.0);
    ASSERT_TRUE(ended.finish());
    ASSERT_TRUE(eventually([reused] { return scheduler_state(reused) == '\0'; }));

    const test_thread* reusing = start_thread_numbered(reused);
    ASSERT_NE(reusing, nullptr) << "the kernel did not give the identifier out again";
    const test_thread& newcomer = *reusing;

    ASSERT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(keeper.parks_eventually());
    EXPECT_TRUE(newcomer.moves_eventually());
    EXPECT_FALSE(newcomer.parked());
    ASSERT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(keeper.moves_eventually());

    // Opened afresh, the identifier names the new thread.
    ASSERT_EQ(velmar.open(newcomer.id_value(), 0.0), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(newcomer.parks_eventually());
    ASSERT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(newcomer.moves_eventually());
}

// A thread that held the park signal off was asked to park and ended so,
// its record left asking; a new thread gets its identifier and a pair of its
// own. Park signals go out bare (a filter on the suspending thread refuses
// the calls that carry a value), so the new thread's handler finds its
// record by its identifier: it must take its own, and run again on Resume.
// Last in the program, since the filter stays on this thread.
TEST_F(tid_reuse_test, ANewThreadWithTheNumberOfOneThatEndedAskedParksOnItsOwnRecord) {
    ASSERT_EQ(getpid(), 1) << "not running in a pid namespace of its own";
    if (const std::string why = why_filters_unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const int park = park_signal_in_use();
    ASSERT_NE(park, 0);
    auto blocked = std::make_shared<std::atomic<bool>>(false);
    test_thread& ended = start_thread([park, blocked](test_thread& self) {
        const sigset_t only = only_signal(park);
        pthread_sigmask(SIG_BLOCK, &only, nullptr);
        blocked->store(true);
        test_thread::spin(self);
    });
    ASSERT_TRUE(eventually([&] { return blocked->load(); }));
    const pid_t reused = ended.tid();
    // The caller first, so that the new thread gets the slot the caller's
    // record leaves, before the ended thread's: a search by identifier that
    // takes the later record asking for a park takes the wrong one.
    ASSERT_EQ(velmar.open(static_cast<double>(gettid()), ended.id_value()), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);  // waits out its bound: the park stays asked
    ASSERT_TRUE(ended.finish());
    ASSERT_TRUE(eventually([reused] { return scheduler_state(reused) == '\0'; }));

    const test_thread* reusing = start_thread_numbered(reused);
    ASSERT_NE(reusing, nullptr) << "the kernel did not give the identifier out again";
    const test_thread& newcomer = *reusing;

    ASSERT_TRUE(install_for_this_thread(
        refusing_calls({SYS_pidfd_send_signal, SYS_rt_tgsigqueueinfo}, EPERM)))
        << errno;
    ASSERT_EQ(velmar.open(newcomer.id_value(), 0.0), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(newcomer.parks_eventually());
    ASSERT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(newcomer.moves_eventually()) << "parked on the ended thread's record";
}

}  // namespace
}  // namespace velmar_linux

int main(int argc, char** argv) {
    return velmar_linux::run_tests_in_pid_namespace(argc, argv,
                                                    velmar_linux::namespace_procfs::own);
}
