// A DLL that gets each of Velmar.dll's tables wrong in its own way (see
// faulty_sample.def for the exports), so that every check of the table
// checker is seen to fire at least once.
#include <windows.h>

#include <stdexcept>

extern "C" {

double faulty_get_process() {
    return static_cast<double>(GetCurrentProcessId());
}

// Exported under a decorated name (see faulty_sample.def.in): stdcall's on
// 32-bit x86, an extra underscore on x64, which has no stdcall.
#if defined(__i386__)
#define FAULTY_DECORATED_CALL __stdcall
#else
#define FAULTY_DECORATED_CALL
#endif
double FAULTY_DECORATED_CALL _Velmar_Open_(double first, double second) {
    return first + second;
}

// Exported with DATA: an address that no host can call.
int velmar_suspend = 0;

// Per-thread storage gives the DLL a TLS directory; the throw imports the
// shared GCC and C++ runtimes, the beep USER32.
thread_local int calls_on_this_thread = 0;

double velmar_resume(int tone) {
    ++calls_on_this_thread;
    if (tone < 0) {
        throw std::invalid_argument("tone");
    }
    MessageBeep(static_cast<UINT>(tone));
    return calls_on_this_thread;
}

}  // extern "C"
