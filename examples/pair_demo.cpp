// A small host of Velmar.dll: two worker threads count as fast as they can;
// the host opens them as a pair, suspends them, shows that their counters
// stand still, resumes them and shows that they move again.
#include <windows.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdio>

#include "velmar.h"

namespace {

struct worker {
    std::atomic<unsigned long long> counter{0};
    HANDLE thread = nullptr;
    DWORD id = 0;
};

std::atomic<bool> stopping{false};

DWORD WINAPI count_until_stopped(LPVOID parameter) {
    auto* self = static_cast<worker*>(parameter);
    while (!stopping.load(std::memory_order_relaxed)) {
        self->counter.fetch_add(1, std::memory_order_relaxed);
    }
    return 0;
}

struct velmar_api {
    velmar_get_process_fn get_process;
    velmar_discard_fn discard;
    velmar_open_fn open;
    velmar_suspend_fn suspend;
    velmar_resume_fn resume;
};

template <typename Function>
bool resolve(HMODULE library, const char* name, Function& function) {
    // GetProcAddress hands back a generic pointer; the header gives its type.
    function = reinterpret_cast<Function>(  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
        reinterpret_cast<void*>(GetProcAddress(library, name)));
    if (function == nullptr) {
        std::printf("Velmar.dll does not export %s\n", name);
    }
    return function != nullptr;
}

using worker_pair = std::array<worker, 2>;
using movement = std::array<bool, 2>;

// The counters over a short while: whether each one moved.
movement watch(const worker_pair& workers) {
    const std::array<unsigned long long, 2> before = {workers[0].counter.load(),
                                                      workers[1].counter.load()};
    Sleep(200);
    movement moved{};
    for (std::size_t i = 0; i < workers.size(); ++i) {
        const unsigned long long after = workers[i].counter.load();
        moved[i] = after != before[i];
        std::printf("  worker %zu (thread %lu): %llu -> %llu  %s\n", i + 1, workers[i].id,
                    before[i], after, moved[i] ? "moving" : "standing still");
    }
    return moved;
}

}  // namespace

int main() {
    HMODULE library = LoadLibraryA("Velmar.dll");
    if (library == nullptr) {
        std::printf("cannot load Velmar.dll (error %lu)\n", GetLastError());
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
        w.thread = CreateThread(nullptr, 0, count_until_stopped, &w, 0, &w.id);
    }

    bool ok = true;
    std::printf("_Velmar_GetProcess_()  = %.1f  (GetCurrentProcessId: %lu)\n", velmar.get_process(),
                GetCurrentProcessId());
    const double opened = velmar.open(workers[0].id, workers[1].id);
    std::printf("_Velmar_Open_(%lu, %lu) = %.1f\n", workers[0].id, workers[1].id, opened);
    ok = ok && opened == 1.0;

    std::puts("running:");
    movement moved = watch(workers);
    ok = ok && moved[0] && moved[1];

    const double suspended = velmar.suspend();
    std::printf("velmar_suspend()       = %.1f\n", suspended);
    Sleep(50);  // a suspended thread may finish the instruction it was on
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
        WaitForSingleObject(w.thread, INFINITE);
        CloseHandle(w.thread);
    }
    FreeLibrary(library);
    std::puts(ok ? "the pair paused and continued as asked"
                 : "the pair did not behave as expected");
    return ok ? 0 : 1;
}
