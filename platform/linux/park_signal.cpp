#include "platform/linux/park_signal.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/linux/kernel_calls.h"

namespace velmar::platform::linux_thread {

namespace {

// Written once, under the thread table's lock.
std::atomic<int> chosen_signal{0};

// Only signals this process queued count; one that another process sent, or
// that the host raised with kill, passes through without effect. The handler
// preserves errno, whose value the interrupted code may be about to read.
void park_handler(int /*signal*/, siginfo_t* info, void* /*context*/) {
    const int saved_errno = errno;
    if (info != nullptr && info->si_code == SI_QUEUE &&
        info->si_pid == linux_kernel::current_process_id()) {
        park_if_requested(info->si_value.sival_int);
    }
    errno = saved_errno;
}

// Whether a signal sent to the calling thread arrives as this signal. The
// kernel delivers every real-time signal, but a user-mode emulator (qemu-user)
// maps its guest's signals onto the host's and, lacking host signals for the
// last few, accepts a handler for them that no signal ever reaches. Sent while
// blocked and taken back at once, so no handler runs.
bool arrives(int signal) {
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigset_t before{};
    if (sigprocmask(SIG_BLOCK, &only, &before) != 0) {
        return false;
    }
    // One already pending is the host's own, and stays where it is.
    sigset_t pending{};
    bool arrived = false;
    const int saved_errno = errno;
    if (sigpending(&pending) == 0 && sigismember(&pending, signal) == 0 &&
        linux_kernel::signal_own_thread(linux_kernel::current_thread_id(), signal, nullptr)) {
        const timespec no_wait{};
        arrived = sigtimedwait(&only, nullptr, &no_wait) == signal;
    }
    errno = saved_errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return arrived;
}

bool take_if_free(int signal) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) {
        return false;
    }
    struct sigaction ours {};
    ours.sa_sigaction = park_handler;
    ours.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    // glibc leaves its own internal signals out of a filled set, so that
    // set-ID calls and cancellation still reach a parked thread.
    sigfillset(&ours.sa_mask);
    struct sigaction before {};
    if (sigaction(signal, &ours, &before) != 0) {
        return false;
    }
    if (before.sa_handler != SIG_DFL || !arrives(signal)) {
        // The host installed a handler in the meantime, and keeps it; or the
        // signal never comes.
        sigaction(signal, &before, nullptr);
        return false;
    }
    return true;
}

}  // namespace

int park_signal() {
    if (chosen_signal.load() == 0) {
        for (int signal = SIGRTMAX; signal >= SIGRTMIN; --signal) {
            if (take_if_free(signal)) {
                chosen_signal.store(signal);
                break;
            }
        }
    }
    return chosen_signal.load();
}

void repost_park_signal(int token) {
    const int signal = chosen_signal.load();
    if (signal == 0) {
        return;
    }
    siginfo_t info{};
    info.si_signo = signal;
    info.si_code = SI_QUEUE;
    info.si_pid = linux_kernel::current_process_id();
    info.si_uid = getuid();
    info.si_value.sival_int = token;
    const int saved_errno = errno;
    linux_kernel::signal_own_thread(linux_kernel::current_thread_id(), signal, &info);
    errno = saved_errno;
}

}  // namespace velmar::platform::linux_thread
