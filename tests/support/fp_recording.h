// Calls into the library that record the floating-point state the moment the
// call returns, before any floating-point instruction of the test can change
// or trap on it.
#ifndef VELMAR_TESTS_SUPPORT_FP_RECORDING_H
#define VELMAR_TESTS_SUPPORT_FP_RECORDING_H

#include <cstdint>

#include "tests/support/fp_state.h"
#include "velmar.h"

extern "C" {

// Call a function of the library and store the floating-point state into
// *after as soon as it returns, then clear the x87 exception flags so that a
// flag the library left behind cannot trap in the test's own code. The
// arguments of Open are passed as their IEEE-754 bits where the convention
// puts a double (the same eight bytes on the cdecl stack; moved into XMM0 and
// XMM1 on x86-64), so that no instruction of the test loads them into the x87
// unit, which would quiet a signalling NaN.
double velmar_call_recording(double(VELMAR_CALL* function)(), velmar::testing::fp_state* after);
double velmar_open_bits_recording(velmar_open_fn open, std::uint64_t first_bits,
                                  std::uint64_t second_bits, velmar::testing::fp_state* after);
}

#endif  // VELMAR_TESTS_SUPPORT_FP_RECORDING_H
