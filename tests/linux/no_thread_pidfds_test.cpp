// Where the kernel gives no thread pidfds, the library anchors its threads by
// their /proc/self/task directories and parks them all the same. Kernels
// before 6.9 reject the thread flag of pidfd_open (EINVAL), kernels before 5.3
// lack the call (ENOSYS), and a container's system call filter may refuse
// either pidfd call (EPERM, or ENOSYS). Each case runs the library from its
// first call under a seccomp filter that fails one call with one errno, which
// lasts for the rest of the process.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "seccomp_filter.h"

namespace velmar_linux {
namespace {

struct refusal {
    const char* name;
    long call;
    int error;
};

// The errno the call now fails with: pidfd_open of this process would give a
// descriptor, pidfd_send_signal on no descriptor EBADF.
int errno_of(long call) {
    const long result = call == SYS_pidfd_open ? syscall(SYS_pidfd_open, getpid(), 0)
                                               : syscall(SYS_pidfd_send_signal, -1, 0, nullptr, 0);
    const int error = result < 0 ? errno : 0;
    if (result >= 0) {
        close(static_cast<int>(result));
    }
    return error;
}

// Whether this process holds a descriptor of the thread's task directory.
bool holds_task_directory(pid_t tid) {
    const std::string task = "/proc/" + std::to_string(getpid()) + "/task/" + std::to_string(tid);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        if (std::filesystem::read_symlink(entry.path(), error).string() == task) {
            return true;
        }
    }
    return false;
}

void PrintTo(const refusal& r, std::ostream* out) {
    *out << r.name;
}

class no_thread_pidfds_test : public host_test, public ::testing::WithParamInterface<refusal> {};

TEST_P(no_thread_pidfds_test, AnchorsByTaskDirectoryAndParks) {
    if (!loaded_fresh()) {
        GTEST_SKIP() << "the library was used before this test, and the filter lasts for the "
                        "process: it needs a process of its own (CTest gives it one)";
    }
    if (const std::string why = why_filters_unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const refusal& refused = GetParam();
    ASSERT_TRUE(install_for_process(refusing_call(refused.call, refused.error))) << errno;
    ASSERT_EQ(errno_of(refused.call), refused.error) << "the filter is not in force";

    const test_thread& a = start_thread();
    const test_thread& b = start_thread();
    ASSERT_EQ(velmar.open(a.id_value(), b.id_value()), 1.0);
    ASSERT_TRUE(holds_task_directory(a.tid()));
    ASSERT_TRUE(holds_task_directory(b.tid()));
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(velmar.suspend(), 1.0);
        const std::uint64_t a_steps = a.steps();
        const std::uint64_t b_steps = b.steps();
        ASSERT_TRUE(a.parks_eventually()) << "round " << round;
        ASSERT_TRUE(b.parks_eventually()) << "round " << round;
        EXPECT_EQ(a.steps(), a_steps) << "round " << round;
        EXPECT_EQ(b.steps(), b_steps) << "round " << round;
        ASSERT_EQ(velmar.resume(), 1.0);
        ASSERT_TRUE(a.moves_eventually());
        ASSERT_TRUE(b.moves_eventually());
    }
}

INSTANTIATE_TEST_SUITE_P(refused, no_thread_pidfds_test,
                         ::testing::Values(refusal{"open_einval", SYS_pidfd_open, EINVAL},
                                           refusal{"open_enosys", SYS_pidfd_open, ENOSYS},
                                           refusal{"open_eperm", SYS_pidfd_open, EPERM},
                                           refusal{"send_eperm", SYS_pidfd_send_signal, EPERM},
                                           refusal{"send_enosys", SYS_pidfd_send_signal, ENOSYS}),
                         [](const ::testing::TestParamInfo<refusal>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velmar_linux
