// A piece of a test run in a forked child, for what must not happen to the
// test process itself: a hang in a copied lock, a system call filter, an
// execve. The child answers with its exit status; a child that has not ended
// within the hang guard is killed and counts as hung.
#ifndef VELMAR_TESTS_LINUX_CHILD_PROCESS_H
#define VELMAR_TESTS_LINUX_CHILD_PROCESS_H

#include <sys/types.h>

#include <functional>
#include <string>

namespace velmar_linux {

struct child_outcome {
    bool hung = false;
    bool exited = false;
    int exit_code = -1;
    int signal = 0;  // the signal that ended it, if one did

    [[nodiscard]] bool succeeded() const { return !hung && exited && exit_code == 0; }
    [[nodiscard]] std::string describe() const;
};

// Waits for a child forked by the caller.
child_outcome wait_for_child(pid_t child);

// How a child is made: fork, or a call with fork's contract such as _Fork,
// which runs no atfork handler.
using fork_call = pid_t (*)();

// Forks, runs `body` in the child and ends the child with its result, never
// returning there.
child_outcome run_in_child(const std::function<int()>& body, fork_call make_child = nullptr);

}  // namespace velmar_linux

#endif  // VELMAR_TESTS_LINUX_CHILD_PROCESS_H
