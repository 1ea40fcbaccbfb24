// The floor that the benchmarks hold Velmar against: a library built and
// loaded exactly as Velmar is, whose one function has the signature and the
// calling convention of velmar_resume and does nothing but return the 0.0 of
// a refusal. What a call through Velmar costs beyond a call to this is
// Velmar's own.
#include "velmar.h"

#ifdef _WIN32
#include <windows.h>

// Velmar.dll's entry point name, so that the DLL's link options (no C
// runtime, this entry point) apply to this one unchanged.
extern "C" BOOL WINAPI velmar_dll_entry(HINSTANCE /*instance*/, DWORD /*reason*/,
                                        LPVOID /*reserved*/) {
    return TRUE;
}
#endif

extern "C" __attribute__((visibility("default"))) double VELMAR_CALL velmar_floor() {
    return 0.0;
}
