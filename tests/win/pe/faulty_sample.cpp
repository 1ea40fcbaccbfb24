// A DLL that gets each of Velmar.dll's tables wrong in its own way (see
// faulty_sample.def for the exports), so that every check of the table
// checker is seen to fire at least once. Open, suspend and resume are the
// ones the ELF sample shares (tests/binary/faulty_exports.cpp).
#include <windows.h>

extern "C" {

// The beep imports USER32.
double faulty_get_process() {
    MessageBeep(0);
    return static_cast<double>(GetCurrentProcessId());
}

}  // extern "C"
