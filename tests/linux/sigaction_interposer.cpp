#include "sigaction_interposer.h"

#include <dlfcn.h>

#include <atomic>
#include <csignal>
#include <utility>

namespace velmar_linux {
namespace {

using sigaction_call = int (*)(int, const struct sigaction*, struct sigaction*);

sigaction_call glibc_sigaction() {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    static const auto next = reinterpret_cast<sigaction_call>(dlsym(RTLD_NEXT, "sigaction"));
    return next;
}

struct race_plan {
    library_address_test in_library;
    int signal = 0;
    void (*host_disposition)(int) = SIG_DFL;
};

race_plan plan;
std::atomic<bool> armed{false};
std::atomic<int> raced{0};

bool is_default(int signal) {
    struct sigaction current {};
    return glibc_sigaction()(signal, nullptr, &current) == 0 &&
           (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
}

// Once, for a call of the library's about the signal, still at the default.
bool race_now(int signal, std::uintptr_t caller) {
    if (!armed.load() || signal != plan.signal || !plan.in_library(caller) || !is_default(signal)) {
        return false;
    }
    armed.store(false);
    return true;
}

void install_host_disposition(int signal) {
    struct sigaction host {};
    host.sa_handler = plan.host_disposition;
    glibc_sigaction()(signal, &host, nullptr);
    raced.store(signal);
}

}  // namespace

void race_library_with(library_address_test in_library, int signal, void (*host_disposition)(int)) {
    plan = {std::move(in_library), signal, host_disposition};
    raced.store(0);
    armed.store(true);
}

int raced_signal() {
    return raced.load();
}

}  // namespace velmar_linux

// glibc declares sigaction noexcept in C++; the definition has to match.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int sigaction(int signal, const struct sigaction* action,
                         struct sigaction* previous) noexcept {
    const auto caller = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    if (!velmar_linux::race_now(signal, caller)) {
        return velmar_linux::glibc_sigaction()(signal, action, previous);
    }
    if (action != nullptr) {
        // An install: the host's disposition is there by the time it runs.
        velmar_linux::install_host_disposition(signal);
        return velmar_linux::glibc_sigaction()(signal, action, previous);
    }
    // A look: it reports the default, and the host installs right after.
    const int result = velmar_linux::glibc_sigaction()(signal, action, previous);
    velmar_linux::install_host_disposition(signal);
    return result;
}
