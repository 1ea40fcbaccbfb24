// A shared library that gets each of libvelmar.so's tables wrong in its own
// way, so that every check of the table checker is seen to fire at least
// once. Its link options (see CMakeLists.txt) add the rest: no soname, no
// nodelete, lazy binding, a run path and an executable stack.
#include <unistd.h>

#include <stdexcept>

extern "C" {

double _Velmar_Open_(double first, double second) {
    return first + second;
}

// A data symbol under an entry point's name: no host can call it.
int velmar_suspend = 0;

// Per-thread storage, and a throw that needs the C++ runtime.
thread_local int calls_on_this_thread = 0;

double velmar_resume(int tone) {
    ++calls_on_this_thread;
    if (tone < 0) {
        throw std::invalid_argument("tone");
    }
    return calls_on_this_thread;
}

// An export beyond the five, and a call of a recent glibc (2.30).
double velmar_thread_of_caller() {
    return static_cast<double>(gettid());
}

}  // extern "C"
