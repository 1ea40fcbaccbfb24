// A host's signal handler that leaves a call of the library with siglongjmp,
// as a timeout on SIGALRM does, abandons the call with the library's lock
// held. The library cannot tell that from a call still under way beneath a
// handler, so it treats the thread's later calls as nested ones: they never
// wait, and a Suspend or Resume is refused. Every other thread's call waits
// for the lock for good, which is why a host must not leave a call that way
// (the README's Limits). The lock stays held for the rest of the process, so
// the test needs a process of its own.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace velmar_linux {
namespace {

using abandoned_call_test = host_test;

sigjmp_buf out_of_the_call{};

void leave_the_call(int /*signal*/) {
    siglongjmp(out_of_the_call, 1);  // NOLINT(cert-err52-cpp): the host's way out
}

bool pending_here(int signal) {
    sigset_t pending{};
    sigpending(&pending);
    return sigismember(&pending, signal) == 1;
}

TEST_F(abandoned_call_test, AThreadThatLeftACallBySiglongjmpHasItsLaterCallsRefused) {
    const int park = park_signal_in_use();
    ASSERT_NE(park, 0);
    // A thread that holds the park signal off keeps the suspend waiting; the
    // host's timeout goes off once the park signal is pending for it.
    auto asked = std::make_shared<std::atomic<bool>>(false);
    const test_thread& held_off = start_thread([park, asked](test_thread& self) {
        const sigset_t only = only_signal(park);
        pthread_sigmask(SIG_BLOCK, &only, nullptr);
        while (!self.stop_requested()) {
            if (!asked->load() && pending_here(park)) {
                asked->store(true);
            }
            self.step();
        }
    });
    struct sigaction timeout {};
    timeout.sa_handler = leave_the_call;
    ASSERT_EQ(sigaction(SIGALRM, &timeout, nullptr), 0);
    ASSERT_EQ(velmar.open(held_off.id_value(), 0.0), 1.0);

    const pid_t caller = gettid();
    std::thread alarm([asked, caller] {
        if (eventually([&asked] { return asked->load(); })) {
            syscall(SYS_tgkill, getpid(), caller, SIGALRM);
        }
    });
    // Static, so that the jump leaves it as the call wrote it.
    static std::atomic<bool> returned{false};
    if (sigsetjmp(out_of_the_call, 1) == 0) {
        static_cast<void>(velmar.suspend());
        returned.store(true);
    }
    alarm.join();
    ASSERT_FALSE(returned.load()) << "the suspend returned before the host's timeout left it";
    EXPECT_EQ(velmar.suspend(), 0.0);
    EXPECT_EQ(velmar.open(held_off.id_value(), 0.0), 1.0) << "a nested Open answers as ever";
}

}  // namespace
}  // namespace velmar_linux
