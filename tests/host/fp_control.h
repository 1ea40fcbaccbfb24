// Direct access to the calling thread's x87 and SSE control and status, and
// calls into the library that record that state the moment the call returns,
// before any floating-point instruction of the test can change or trap on it.
#ifndef VELMAR_TESTS_HOST_FP_CONTROL_H
#define VELMAR_TESTS_HOST_FP_CONTROL_H

#include <cstdint>

#include "tests/support/fp_state.h"
#include "velmar.h"

namespace velmar_host {

using velmar::testing::fp_control_restorer;
using velmar::testing::fp_state;
using velmar::testing::mxcsr_exception_flags;
using velmar::testing::mxcsr_exception_masks;
using velmar::testing::read_fp_state;
using velmar::testing::set_fp_control;
using velmar::testing::x87_exception_masks;

// x87 control word fields.
constexpr std::uint16_t x87_invalid_mask = 0x0001;
constexpr std::uint16_t x87_zero_divide_mask = 0x0004;
constexpr std::uint16_t x87_overflow_mask = 0x0008;
constexpr std::uint16_t x87_precision_field = 0x0300;
constexpr std::uint16_t x87_precision_53_bits = 0x0200;
constexpr std::uint16_t x87_rounding_field = 0x0C00;
constexpr int x87_rounding_shift = 10;
// x87 status word: the six exception flags, stack fault and error summary.
constexpr std::uint16_t x87_status_flags = 0x00FF;

// MXCSR fields.
constexpr std::uint32_t mxcsr_rounding_field = 0x6000;
constexpr int mxcsr_rounding_shift = 13;

// Rounding modes in the encoding both units share.
enum class fp_rounding : std::uint16_t { nearest = 0, down = 1, up = 2, toward_zero = 3 };

constexpr std::uint16_t x87_with_rounding(std::uint16_t control, fp_rounding mode) {
    return static_cast<std::uint16_t>((control & ~x87_rounding_field) |
                                      (static_cast<std::uint16_t>(mode) << x87_rounding_shift));
}

constexpr std::uint32_t mxcsr_with_rounding(std::uint32_t mxcsr, fp_rounding mode) {
    return (mxcsr & ~mxcsr_rounding_field) |
           (static_cast<std::uint32_t>(mode) << mxcsr_rounding_shift);
}

}  // namespace velmar_host

extern "C" {

// Call a function of the library and store the floating-point state into
// *after as soon as it returns, then clear the x87 exception flags so that a
// flag the library left behind cannot trap in the test's own code. The
// arguments of Open are passed as their IEEE-754 bits where the convention
// puts a double (the same eight bytes on the cdecl stack; moved into XMM0 and
// XMM1 on x64), so that no instruction of the test loads them into the x87
// unit, which would quiet a signalling NaN.
double velmar_host_call_recording(double(VELMAR_CALL* function)(), velmar_host::fp_state* after);
double velmar_host_open_bits_recording(velmar_open_fn open, std::uint64_t first_bits,
                                       std::uint64_t second_bits, velmar_host::fp_state* after);
}

#endif  // VELMAR_TESTS_HOST_FP_CONTROL_H
