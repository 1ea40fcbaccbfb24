// Attach handling of Velmar.dll, which is also its entry point.
//
// The library links no C runtime start-up code. The library needs none (it
// has no constructors, no heap and no I/O), and the usual one hooks thread
// attach to reset the x87 unit of every thread that the host starts after the
// load, which would silently change the host's floating-point precision.
// Without it the loader's notifications reach only this function.
#include <windows.h>

#include "exports/library_pair.h"
#include "exports/stack_guard.h"

// Unprotected itself, since it changes the guard that a check of its own
// frame would compare against.
extern "C" __attribute__((no_stack_protector)) BOOL WINAPI velmar_dll_entry(HINSTANCE /*instance*/,
                                                                            DWORD reason,
                                                                            LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        velmar::seed_stack_guard();
        // Explicit although zero-initialisation already gave it: a fresh load
        // always starts with no pair.
        velmar::library_pair.pair_state = velmar::PAIR_NONE;
    }
    // Thread attach and detach, and detach from the process, leave the pair
    // alone: an unload neither resumes a suspended pair nor closes handles. The
    // load is never refused.
    return TRUE;
}
