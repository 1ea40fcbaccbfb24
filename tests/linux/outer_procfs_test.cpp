// A host in a pid namespace of its own whose /proc is still its parent's
// (entered with unshare -pf, without mounting a procfs): gettid answers the
// namespace's identifiers, 2, 3, 4, while procfs names the same threads by
// their identifiers in the parent's namespace, so /proc/self/task/<tid> is
// another thread's directory or none. The library must still anchor and park
// the threads where it has no thread pidfds: a kernel before 6.9 (a filter
// here makes pidfd_open fail as one does), or qemu-user, which stops using
// them after its first pair.
//
// The tests run as the first process of the namespace (pid_namespace.h).
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "pid_namespace.h"
#include "seccomp_filter.h"

namespace velmar_linux {
namespace {

using outer_procfs_test = host_test;

// Pair after pair, since qemu-user gives up thread pidfds only after the
// first pair has shown that it mistranslates their signals.
TEST_F(outer_procfs_test, ThreadsNamedByOuterIdentifiersInProcfsAreParked) {
    if (!loaded_fresh()) {
        GTEST_SKIP() << "the library was used before this test, and the filter lasts for the "
                        "process: it needs a process of its own (CTest gives it one)";
    }
    const auto self = static_cast<pid_t>(syscall(SYS_gettid));
    ASSERT_NE(procfs_name_of(self), self)
        << "procfs names this thread by its own identifier: /proc is this namespace's own";
    if (const std::string why = why_filters_unavailable(); why.empty()) {
        ASSERT_TRUE(install_for_process(refusing_call(SYS_pidfd_open, EINVAL))) << errno;
    } else {
        std::printf("no filter (%s): thread pidfds stay as the kernel has them\n", why.c_str());
    }

    constexpr int pairs = 3;
    for (int pair = 0; pair < pairs; ++pair) {
        const test_thread& a = start_thread();
        const test_thread& b = start_thread();
        ASSERT_EQ(velmar.open(a.id_value(), b.id_value()), 1.0);
        ASSERT_EQ(velmar.suspend(), 1.0);
        ASSERT_TRUE(a.parks_eventually()) << "pair " << pair << ", thread " << a.tid();
        ASSERT_TRUE(b.parks_eventually()) << "pair " << pair << ", thread " << b.tid();
        ASSERT_EQ(velmar.resume(), 1.0);
        EXPECT_TRUE(a.moves_eventually()) << "pair " << pair;
        EXPECT_TRUE(b.moves_eventually()) << "pair " << pair;
    }
}

}  // namespace
}  // namespace velmar_linux

int main(int argc, char** argv) {
    return velmar_linux::run_tests_in_pid_namespace(argc, argv,
                                                    velmar_linux::namespace_procfs::parents);
}
