// The entry points that both faulty samples, the ELF one and the PE one, get
// wrong in the same way, so that the table checkers of both formats are seen
// to fire on them. Each sample adds what is wrong only in its own format.
#include <stdexcept>

// Exported under a decorated name on 32-bit Windows (stdcall's, see
// tests/win/pe/faulty_sample.def.in); x64 and Linux have no stdcall.
#if defined(_WIN32) && defined(__i386__)
#define FAULTY_DECORATED_CALL __stdcall
#else
#define FAULTY_DECORATED_CALL
#endif

extern "C" {

// Adds its arguments: a floating-point instruction on the path of Open's
// arguments, which the argument path checker must see.
double FAULTY_DECORATED_CALL _Velmar_Open_(double first, double second) {
    return first + second;
}

// A data symbol under an entry point's name: no host can call it.
int velmar_suspend = 0;

// Per-thread storage, and a throw that needs the C++ runtime (and gives
// resume a stack frame).
thread_local int calls_on_this_thread = 0;

double velmar_resume(int tone) {
    ++calls_on_this_thread;
    if (tone < 0) {
        throw std::invalid_argument("tone");
    }
    return calls_on_this_thread;
}

}  // extern "C"
