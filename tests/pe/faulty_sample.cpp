// A DLL that gets each of Velmar.dll's tables wrong in its own way (see
// faulty_sample.def for the exports), so that every check of the table
// checker is seen to fire at least once.
#include <windows.h>

#include <stdexcept>

extern "C" {

double faulty_get_process() {
    return static_cast<double>(GetCurrentProcessId());
}

// stdcall: exported as _Velmar_Open_@16.
double __stdcall _Velmar_Open_(double first, double second) {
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
