// Conversions between the doubles of the boundary and the controller's values.
// None of them executes a floating-point instruction that could raise an
// exception or set a status flag: a host may have unmasked exceptions, and its
// floating-point state is its own.
#ifndef VELMAR_EXPORTS_VALUE_CONVERSIONS_H
#define VELMAR_EXPORTS_VALUE_CONVERSIONS_H

#include <cstdint>

#include "platform/thread_api.h"

namespace velmar {

// How a double is rounded to an integer.
enum class rounding { to_nearest_even, downward, upward, toward_zero };

// The rounding mode in force in the calling thread.
rounding current_rounding();

// The identifier that an argument which is not a number, or lies outside the
// signed 64-bit range, stands for. It names no thread, and it is what the
// processor's own conversion leaves in the low 32 bits for such a value.
constexpr platform::thread_id unrepresentable_thread_id = 0;

// The low 32 bits of the double, given by its IEEE-754 bits, rounded to a
// signed 64-bit integer. The boundary hands over the bits rather than the
// double: on 32-bit x86 merely loading a signalling NaN or a subnormal into
// the x87 unit raises an exception.
platform::thread_id thread_id_from_double_bits(std::uint64_t bits, rounding mode);

// 1 becomes exactly 1.0, anything else exactly +0.0. Inline, so that a refused
// call costs no more calls than it must.
inline double status_to_double(int status) {
    return status == 1 ? 1.0 : 0.0;
}

// The process identifier read as a signed 32-bit integer.
double process_id_to_double(platform::process_id id);

}  // namespace velmar

#endif  // VELMAR_EXPORTS_VALUE_CONVERSIONS_H
