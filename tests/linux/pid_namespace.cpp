#include "pid_namespace.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace velmar_linux {

bool write_file(const char* path, const std::string& contents) {
    std::ofstream file(path);
    file << contents;
    file.flush();
    return static_cast<bool>(file);
}

namespace {

bool enter_namespaces(namespace_procfs procfs) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    int flags = CLONE_NEWPID;
    if (procfs == namespace_procfs::own) {
        flags |= CLONE_NEWNS;
    }
    if (uid != 0) {
        flags |= CLONE_NEWUSER;
    }
    if (unshare(flags) != 0) {
        std::printf("skipped: cannot enter new namespaces: %s\n", std::strerror(errno));
        return false;
    }
    if (uid != 0 && (!write_file("/proc/self/setgroups", "deny") ||
                     !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                     !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))) {
        std::printf("skipped: cannot map the user into the new user namespace\n");
        return false;
    }
    return true;
}

// In the first process of the new pid namespace: a procfs of its own.
bool mount_own_procfs() {
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        std::printf("skipped: cannot mount a procfs for the new namespace: %s\n",
                    std::strerror(errno));
        return false;
    }
    return true;
}

// _exit drops what stdio still buffers, and stdout is a pipe under CTest:
// flushed first, so that a skip says why. Exit handlers do not run: with a
// procfs of its own, the waiting process sees one in which it does not
// appear.
[[noreturn]] void leave(int code) {
    (void)std::fflush(stdout);
    _exit(code);
}

}  // namespace

int run_tests_in_pid_namespace(int argc, char** argv, namespace_procfs procfs) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    if (!enter_namespaces(procfs)) {
        return skip_exit_code;
    }
    const pid_t first = fork();
    if (first < 0) {
        std::perror("fork");
        return 1;
    }
    if (first == 0) {
        if (procfs == namespace_procfs::own && !mount_own_procfs()) {
            leave(skip_exit_code);
        }
        leave(RUN_ALL_TESTS());
    }
    int status = 0;
    waitpid(first, &status, 0);
    leave(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace velmar_linux
