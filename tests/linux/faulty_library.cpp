// A shared library that gets each of libvelmar.so's tables wrong in its own
// way, so that every check of the table checker is seen to fire at least
// once. Open, suspend and resume are the ones the PE sample shares
// (tests/binary/faulty_exports.cpp). Its link options (see CMakeLists.txt)
// add the rest: no soname, no nodelete, lazy binding, a run path and an
// executable stack.
#include <unistd.h>

extern "C" {

// An export beyond the five, and a call of a recent glibc (2.30).
double velmar_thread_of_caller() {
    return static_cast<double>(gettid());
}

}  // extern "C"
