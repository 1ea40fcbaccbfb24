// A small host of Velmar.dll: loads it at run time, as a host program would,
// starts two counting threads and shows them paused and continued (see
// demo_steps.h).
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "demo_steps.h"

namespace {

std::atomic<bool> stopping{false};

DWORD WINAPI count_until_stopped(LPVOID parameter) {
    velmar_demo::count_until(stopping, *static_cast<velmar_demo::worker*>(parameter));
    return 0;
}

void pause(unsigned milliseconds) {
    Sleep(milliseconds);
}

// A suspended thread may finish the instruction it was on.
void after_suspend() {
    Sleep(50);
}

}  // namespace

int main() {
    HMODULE library = LoadLibraryA("Velmar.dll");
    if (library == nullptr) {
        std::printf("cannot load Velmar.dll (error %lu)\n", GetLastError());
        return 1;
    }
    velmar_demo::velmar_api velmar{};
    const auto find = [library](const char* name) {
        return reinterpret_cast<void*>(  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
            GetProcAddress(library, name));
    };
    if (!velmar_demo::resolve_all(find, "Velmar.dll", velmar)) {
        return 1;
    }

    velmar_demo::worker_pair workers;
    std::array<HANDLE, 2> threads{};
    for (std::size_t i = 0; i < workers.size(); ++i) {
        DWORD id = 0;
        threads[i] = CreateThread(nullptr, 0, count_until_stopped, &workers[i], 0, &id);
        workers[i].id.store(id);
    }

    std::printf("_Velmar_GetProcess_()  = %.1f  (GetCurrentProcessId: %lu)\n", velmar.get_process(),
                GetCurrentProcessId());
    const bool ok = velmar_demo::show_the_pair(velmar, workers, pause, after_suspend);

    stopping = true;
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    FreeLibrary(library);
    velmar_demo::say_how_it_went(ok);
    return ok ? 0 : 1;
}
