/*
 * Forks a child, polls until it ends and decodes its wait status into a child_outcome, killing a
 * child that outlasts hang_guard.
 */
#include "child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "test_thread.h"

namespace velmar_linux {

std::string child_outcome::describe() const {
    if (hung) {
        return "the child hung";
    }
    if (exited) {
        return "the child exited with " + std::to_string(exit_code);
    }
    return "the child was ended by signal " + std::to_string(signal);
}

child_outcome wait_for_child(pid_t child) {
    child_outcome outcome;
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + hang_guard;
    pid_t waited = 0;
    // WNOHANG gives 0 while the child runs, so the deadline can be checked between polls.
    while ((waited = waitpid(child, &status, WNOHANG)) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            kill(child, SIGKILL);
            // Reaps the killed child, which would otherwise stay a zombie.
            waitpid(child, &status, 0);
            outcome.hung = true;
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // waitpid failed and status means nothing; the default outcome does not count as success.
    if (waited != child) {
        return outcome;
    }
    outcome.exited = WIFEXITED(status);
    outcome.exit_code = outcome.exited ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return outcome;
}

child_outcome run_in_child(const std::function<int()>& body, fork_call make_child) {
    const pid_t child = make_child != nullptr ? make_child() : fork();
    if (child == 0) {
        // _exit skips the atexit handlers and stdio buffers copied from the parent; the status
        // keeps eight bits, so 256 reads as 0.
        _exit(body());
    }
    if (child < 0) {
        return {};
    }
    return wait_for_child(child);
}

}  // namespace velmar_linux
