// What the demo hosts share, whatever loads the library and starts the
// threads: the five functions as a host holds them, and the demo's calls in
// order, with what each shows. Two workers count as fast as they can; the
// host opens them as a pair, suspends them, shows that their counters stand
// still, resumes them and shows that they move again.
#ifndef VELMAR_EXAMPLES_DEMO_STEPS_H
#define VELMAR_EXAMPLES_DEMO_STEPS_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <type_traits>

#include "velmar.h"

namespace velmar_demo {

struct velmar_api {
    velmar_get_process_fn get_process;
    velmar_discard_fn discard;
    velmar_open_fn open;
    velmar_suspend_fn suspend;
    velmar_resume_fn resume;
};

// Looks each of the five names up with `find` (GetProcAddress, dlsym), and
// says which one is missing.
template <typename Find>
bool resolve_all(Find find, const char* library_name, velmar_api& velmar) {
    const auto one = [&](const char* name, auto& function) {
        // The loader hands back a generic pointer; the header gives its type.
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(  // NOLINT
            find(name));
        if (function == nullptr) {
            std::printf("%s does not export %s\n", library_name, name);
        }
        return function != nullptr;
    };
    return one("_Velmar_GetProcess_", velmar.get_process) &&
           one("_Velmar_Discard_", velmar.discard) && one("_Velmar_Open_", velmar.open) &&
           one("velmar_suspend", velmar.suspend) && one("velmar_resume", velmar.resume);
}

// A worker's counter and the identifier the host names its thread by.
struct worker {
    std::atomic<unsigned long long> counter{0};
    std::atomic<unsigned long> id{0};
};
using worker_pair = std::array<worker, 2>;

// The body of a worker's thread.
inline void count_until(const std::atomic<bool>& stopping, worker& self) {
    while (!stopping.load(std::memory_order_relaxed)) {
        self.counter.fetch_add(1, std::memory_order_relaxed);
    }
}

// How the host waits a while: Sleep, or sleep_for.
using pause_fn = void (*)(unsigned milliseconds);

using movement = std::array<bool, 2>;

// The counters over a short while: whether each one moved.
inline movement watch(const worker_pair& workers, pause_fn pause) {
    const std::array<unsigned long long, 2> before = {workers[0].counter.load(),
                                                      workers[1].counter.load()};
    pause(200);
    movement moved{};
    for (std::size_t i = 0; i < workers.size(); ++i) {
        const unsigned long long after = workers[i].counter.load();
        moved[i] = after != before[i];
        std::printf("  worker %zu (thread %lu): %llu -> %llu  %s\n", i + 1, workers[i].id.load(),
                    before[i], after, moved[i] ? "moving" : "standing still");
    }
    return moved;
}

// The demo's calls, from Open to Discard; `after_suspend` shows or waits for
// what the platform adds once the suspend has answered. True when every call
// answered, and the counters stood still and moved, as they should.
inline bool show_the_pair(const velmar_api& velmar, const worker_pair& workers, pause_fn pause,
                          void (*after_suspend)()) {
    bool ok = true;
    const unsigned long first = workers[0].id.load();
    const unsigned long second = workers[1].id.load();
    const double opened = velmar.open(static_cast<double>(first), static_cast<double>(second));
    std::printf("_Velmar_Open_(%lu, %lu) = %.1f\n", first, second, opened);
    ok = ok && opened == 1.0;

    std::puts("running:");
    movement moved = watch(workers, pause);
    ok = ok && moved[0] && moved[1];

    const double suspended = velmar.suspend();
    std::printf("velmar_suspend()       = %.1f\n", suspended);
    after_suspend();
    std::puts("suspended:");
    moved = watch(workers, pause);
    ok = ok && suspended == 1.0 && !moved[0] && !moved[1];
    std::printf("velmar_suspend() again = %.1f  (already suspended)\n", velmar.suspend());

    const double resumed = velmar.resume();
    std::printf("velmar_resume()        = %.1f\n", resumed);
    std::puts("resumed:");
    moved = watch(workers, pause);
    ok = ok && resumed == 1.0 && moved[0] && moved[1];
    std::printf("velmar_resume() again  = %.1f  (not suspended)\n", velmar.resume());
    std::printf("_Velmar_Discard_()     = %.1f\n", velmar.discard());
    return ok;
}

inline void say_how_it_went(bool ok) {
    std::puts(ok ? "the pair paused and continued as asked"
                 : "the pair did not behave as expected");
}

}  // namespace velmar_demo

#endif  // VELMAR_EXAMPLES_DEMO_STEPS_H
