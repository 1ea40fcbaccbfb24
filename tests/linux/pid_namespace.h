// Test programs that run their tests as the first process of a pid
// namespace of their own. A process enters a pid namespace for its children
// only, and must do so while it still has one thread: main enters it before
// the tests run and forks the namespace's first process, which runs them,
// and waits for it.
#ifndef VELMAR_TESTS_LINUX_PID_NAMESPACE_H
#define VELMAR_TESTS_LINUX_PID_NAMESPACE_H

#include <string>

namespace velmar_linux {

// CTest's SKIP_RETURN_CODE for these programs: the namespace could not be
// entered, and the program said why.
constexpr int skip_exit_code = 77;

bool write_file(const char* path, const std::string& contents);

enum class namespace_procfs {
    parents,  // /proc stays the parent namespace's, naming threads by outer identifiers
    own,      // a mount namespace with a procfs of the new pid namespace
};

// Runs the program's tests in a new pid namespace (and a user namespace
// unless running as root), the way main does: its exit code, the tests' or
// skip_exit_code. Listing the tests needs no namespace.
int run_tests_in_pid_namespace(int argc, char** argv, namespace_procfs procfs);

}  // namespace velmar_linux

#endif  // VELMAR_TESTS_LINUX_PID_NAMESPACE_H
