// The program a test's thread replaces its process with: it unblocks every
// signal, as many programs do when they start, and ends well only if no
// signal it does not handle was waiting for it.
#include <csignal>

int main() {
    sigset_t none{};
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    return 0;
}
