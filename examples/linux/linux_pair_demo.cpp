// A small host of libvelmar.so: loads it at run time from beside the
// program, as a host ships it, starts two counting threads, names them by
// their kernel thread identifiers and shows them paused and continued (see
// demo_steps.h). It also names the signal the library took for parking.
#include <dlfcn.h>
#include <unistd.h>
#include <csignal>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "demo_steps.h"

namespace {

std::atomic<bool> stopping{false};
void* library = nullptr;

// The library beside this program, as a host ships it.
std::string library_beside_program() {
    std::array<char, 4096> path{};
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    std::string directory =
        length > 0 ? std::string(path.data(), static_cast<std::size_t>(length)) : std::string("./");
    directory.erase(directory.find_last_of('/') + 1);
    return directory + "libvelmar.so";
}

// Whether the signal's handler lies in the library, as any host can find
// out: ask sigaction, and dladdr where the handler lives.
bool handled_by_library(int signal) {
    struct sigaction action {};
    Dl_info info{};
    if (sigaction(signal, nullptr, &action) != 0 || (action.sa_flags & SA_SIGINFO) == 0 ||
        dladdr(reinterpret_cast<void*>(action.sa_sigaction), &info) == 0) {  // NOLINT
        return false;
    }
    void* const owner = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (owner != nullptr) {
        dlclose(owner);
    }
    return owner == library;
}

// SIGURG, or the real-time signal it took where the host had claimed SIGURG.
int park_signal() {
    if (handled_by_library(SIGURG)) {
        return SIGURG;
    }
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        if (handled_by_library(signal)) {
            return signal;
        }
    }
    return 0;
}

void pause(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Synchronous: once the call has returned, both threads are parked.
void after_suspend() {
    const int signal = park_signal();
    std::printf("  both parked, with signal %d (%s)\n", signal,
                signal == 0 ? "none" : strsignal(signal));
}

}  // namespace

int main() {
    const std::string path = library_beside_program();
    library = dlopen(path.c_str(), RTLD_NOW);
    if (library == nullptr) {
        std::printf("cannot load %s: %s\n", path.c_str(), dlerror());
        return 1;
    }
    velmar_demo::velmar_api velmar{};
    if (!velmar_demo::resolve_all([](const char* name) { return dlsym(library, name); },
                                  "libvelmar.so", velmar)) {
        return 1;
    }

    velmar_demo::worker_pair workers;
    std::array<std::thread, 2> threads;
    for (std::size_t i = 0; i < workers.size(); ++i) {
        threads[i] = std::thread([&worker = workers[i]] {
            worker.id.store(static_cast<unsigned long>(gettid()));
            velmar_demo::count_until(stopping, worker);
        });
    }
    for (const velmar_demo::worker& w : workers) {
        while (w.id.load() == 0) {
            std::this_thread::yield();
        }
    }

    std::printf("_Velmar_GetProcess_()  = %.1f  (getpid: %d)\n", velmar.get_process(), getpid());
    const bool ok = velmar_demo::show_the_pair(velmar, workers, pause, after_suspend);

    stopping = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    dlclose(library);
    velmar_demo::say_how_it_went(ok);
    return ok ? 0 : 1;
}
