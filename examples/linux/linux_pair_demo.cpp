// A small host of libvelmar.so: two worker threads count as fast as they can;
// the host opens them as a pair by their kernel thread identifiers, suspends
// them, shows that their counters stand still, resumes them and shows that
// they move again. It also names the signal the library took for parking.
#include <dlfcn.h>
#include <unistd.h>
#include <csignal>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <thread>

#include "velmar.h"

namespace {

struct worker {
    std::atomic<unsigned long long> counter{0};
    std::atomic<pid_t> tid{0};
    std::thread thread;
};

std::atomic<bool> stopping{false};

void count_until_stopped(worker& self) {
    self.tid.store(gettid());
    while (!stopping.load(std::memory_order_relaxed)) {
        self.counter.fetch_add(1, std::memory_order_relaxed);
    }
}

struct velmar_api {
    velmar_get_process_fn get_process;
    velmar_discard_fn discard;
    velmar_open_fn open;
    velmar_suspend_fn suspend;
    velmar_resume_fn resume;
};

template <typename Function>
bool resolve(void* library, const char* name, Function& function) {
    // dlsym hands back an object pointer; the header gives the function's type.
    function = reinterpret_cast<Function>(  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
        dlsym(library, name));
    if (function == nullptr) {
        std::printf("libvelmar.so does not export %s\n", name);
    }
    return function != nullptr;
}

// The library beside this program, as a host ships it.
std::string library_beside_program() {
    std::array<char, 4096> path{};
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    std::string directory =
        length > 0 ? std::string(path.data(), static_cast<std::size_t>(length)) : std::string("./");
    directory.erase(directory.find_last_of('/') + 1);
    return directory + "libvelmar.so";
}

// The real-time signal whose handler lies in the library, as any host can
// find it: ask sigaction, and dladdr where the handler lives.
int signal_taken_by(void* library) {
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        struct sigaction action {};
        Dl_info info{};
        if (sigaction(signal, nullptr, &action) == 0 && (action.sa_flags & SA_SIGINFO) != 0 &&
            dladdr(reinterpret_cast<void*>(action.sa_sigaction), &info) != 0) {
            void* const owner = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
            if (owner != nullptr) {
                dlclose(owner);
            }
            if (owner == library) {
                return signal;
            }
        }
    }
    return 0;
}

using worker_pair = std::array<worker, 2>;
using movement = std::array<bool, 2>;

// The counters over a short while: whether each one moved.
movement watch(const worker_pair& workers) {
    const std::array<unsigned long long, 2> before = {workers[0].counter.load(),
                                                      workers[1].counter.load()};
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    movement moved{};
    for (std::size_t i = 0; i < workers.size(); ++i) {
        const unsigned long long after = workers[i].counter.load();
        moved[i] = after != before[i];
        std::printf("  worker %zu (thread %d): %llu -> %llu  %s\n", i + 1, workers[i].tid.load(),
                    before[i], after, moved[i] ? "moving" : "standing still");
    }
    return moved;
}

}  // namespace

int main() {
    const std::string path = library_beside_program();
    void* library = dlopen(path.c_str(), RTLD_NOW);
    if (library == nullptr) {
        std::printf("cannot load %s: %s\n", path.c_str(), dlerror());
        return 1;
    }
    velmar_api velmar{};
    if (!resolve(library, "_Velmar_GetProcess_", velmar.get_process) ||
        !resolve(library, "_Velmar_Discard_", velmar.discard) ||
        !resolve(library, "_Velmar_Open_", velmar.open) ||
        !resolve(library, "velmar_suspend", velmar.suspend) ||
        !resolve(library, "velmar_resume", velmar.resume)) {
        return 1;
    }

    worker_pair workers;
    for (worker& w : workers) {
        w.thread = std::thread(count_until_stopped, std::ref(w));
    }
    for (const worker& w : workers) {
        while (w.tid.load() == 0) {
            std::this_thread::yield();
        }
    }

    bool ok = true;
    std::printf("_Velmar_GetProcess_()  = %.1f  (getpid: %d)\n", velmar.get_process(), getpid());
    const pid_t first = workers[0].tid.load();
    const pid_t second = workers[1].tid.load();
    const double opened = velmar.open(first, second);
    std::printf("_Velmar_Open_(%d, %d) = %.1f\n", first, second, opened);
    ok = ok && opened == 1.0;

    std::puts("running:");
    movement moved = watch(workers);
    ok = ok && moved[0] && moved[1];

    // Synchronous: once the call returns, both threads are parked.
    const double suspended = velmar.suspend();
    const int park_signal = signal_taken_by(library);
    std::printf("velmar_suspend()       = %.1f  (parked with signal %d, SIGRTMIN+%d)\n", suspended,
                park_signal, park_signal - SIGRTMIN);
    std::puts("suspended:");
    moved = watch(workers);
    ok = ok && suspended == 1.0 && !moved[0] && !moved[1];
    std::printf("velmar_suspend() again = %.1f  (already suspended)\n", velmar.suspend());

    const double resumed = velmar.resume();
    std::printf("velmar_resume()        = %.1f\n", resumed);
    std::puts("resumed:");
    moved = watch(workers);
    ok = ok && resumed == 1.0 && moved[0] && moved[1];
    std::printf("velmar_resume() again  = %.1f  (not suspended)\n", velmar.resume());
    std::printf("_Velmar_Discard_()     = %.1f\n", velmar.discard());

    stopping = true;
    for (worker& w : workers) {
        w.thread.join();
    }
    dlclose(library);
    std::puts(ok ? "the pair paused and continued as asked"
                 : "the pair did not behave as expected");
    return ok ? 0 : 1;
}
