#include "exports/value_conversions.h"

namespace velmar {

namespace {

constexpr int mantissa_bits = 52;
constexpr std::uint64_t mantissa_mask = (std::uint64_t{1} << mantissa_bits) - 1;
constexpr std::uint64_t implicit_one = std::uint64_t{1} << mantissa_bits;
constexpr int exponent_bias = 1023;
constexpr std::uint32_t exponent_all_ones = 0x7FF;
// Biased exponent of 2^63: every finite double below it fits a signed 64-bit
// integer once rounded.
constexpr std::uint32_t exponent_of_2_pow_63 = exponent_bias + 63;

// Whether `mode` rounds a value of this sign away from zero whatever its
// fraction (the directed mode towards the sign's infinity).
bool rounds_outward(rounding mode, bool negative) {
    return mode == (negative ? rounding::downward : rounding::upward);
}

constexpr std::uint64_t all_ones_if(bool condition) {
    return condition ? ~std::uint64_t{0} : 0;
}

}  // namespace

#if defined(__i386__) || defined(__x86_64__)
namespace {

// The x87 control word and MXCSR encode the rounding mode alike, in two bits.
rounding from_rounding_control(std::uint32_t field) {
    switch (field & 3U) {
        case 1:
            return rounding::downward;
        case 2:
            return rounding::upward;
        case 3:
            return rounding::toward_zero;
        default:
            return rounding::to_nearest_even;
    }
}

}  // namespace
#endif

#if defined(__i386__)
// On 32-bit x86 the x87 unit is the one that the calling convention hands
// doubles through, so its control word holds the mode a host has set.
rounding current_rounding() {
    std::uint16_t control_word = 0;
    __asm__ volatile("fnstcw %0" : "=m"(control_word));
    constexpr int rounding_control_shift = 10;
    return from_rounding_control(static_cast<std::uint32_t>(control_word) >>
                                 rounding_control_shift);
}
#elif defined(__x86_64__)
// On x64 doubles are computed in the SSE unit, so MXCSR holds the mode that
// governs them. A host may set it there alone (as _mm_setcsr does, and the
// MSVC runtime on x64), leaving the x87 control word at its default; the C
// runtime's fegetround may read the x87 control word (mingw-w64's and glibc's
// do), so it is the wrong source.
rounding current_rounding() {
    std::uint32_t mxcsr = 0;
    __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
    constexpr int rounding_control_shift = 13;
    return from_rounding_control(mxcsr >> rounding_control_shift);
}
#elif defined(__aarch64__)
// On aarch64 FPCR governs every floating-point and SIMD operation, doubles
// included, and holds the mode in RMode (bits 22 and 23). Reading it with mrs
// is a plain register move: it neither raises nor sets anything.
rounding current_rounding() {
    std::uint64_t fpcr = 0;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    constexpr int rmode_shift = 22;
    switch ((fpcr >> rmode_shift) & 3U) {
        case 1:
            return rounding::upward;
        case 2:
            return rounding::downward;
        case 3:
            return rounding::toward_zero;
        default:
            return rounding::to_nearest_even;
    }
}
#else
#error "The rounding mode's source is known for x86, x86-64 and aarch64 only"
#endif

// Rounds in integer arithmetic on the double's bits, which gives the result an
// exact conversion would give under the same mode, without touching the
// floating-point unit.
platform::thread_id thread_id_from_double_bits(std::uint64_t bits, rounding mode) {
    const bool negative = (bits >> 63) != 0;
    const auto exponent = static_cast<std::uint32_t>(bits >> mantissa_bits) & exponent_all_ones;
    const std::uint64_t stored_mantissa = bits & mantissa_mask;

    // NaN, the infinities and |value| >= 2^63; -2^63 itself would give 0 too.
    if (exponent >= exponent_of_2_pow_63) {
        return unrepresentable_thread_id;
    }

    // A subnormal has no implicit one and the exponent of the smallest normal.
    const std::uint64_t mantissa = stored_mantissa | (exponent == 0 ? 0 : implicit_one);
    const int shift =
        static_cast<int>(exponent == 0 ? 1 : exponent) - exponent_bias - mantissa_bits;
    // Below 2^-11 every mode rounds as it would with 63 bits shifted out, and
    // the sum below stays under 2^64 since the mantissa is below 2^53.
    constexpr int widest_shift = 63;
    const int left = shift > 0 ? shift : 0;
    const int right = shift >= 0 ? 0 : (-shift < widest_shift ? -shift : widest_shift);

    // Adding an increment before the fraction bits are shifted out rounds as
    // the mode would: nothing truncates, all ones rounds any fraction away
    // from zero, and half of all ones plus the parity bit (one less than a
    // half, plus one when the integer part is odd) rounds to the nearest with
    // ties to even. Selected with masks, and shifted left or right by amounts
    // that are zero when unused, so that no mix of values and modes costs a
    // mispredicted branch.
    const std::uint64_t fraction_bits = (std::uint64_t{1} << right) - 1;
    const std::uint64_t odd = (mantissa >> right) & 1;
    const std::uint64_t outward_mask = all_ones_if(rounds_outward(mode, negative));
    const std::uint64_t nearest_mask = all_ones_if(mode == rounding::to_nearest_even);
    const std::uint64_t increment =
        (fraction_bits & outward_mask) | (((fraction_bits + odd) >> 1) & nearest_mask);
    const std::uint64_t magnitude = ((mantissa + increment) >> right) << left;  // below 2^63
    // Two's complement in 64 bits, of which the identifier keeps the low 32.
    const std::uint64_t integer = negative ? ~magnitude + 1 : magnitude;
    return static_cast<platform::thread_id>(integer);
}

double process_id_to_double(platform::process_id id) {
    return static_cast<double>(static_cast<std::int32_t>(id));
}

}  // namespace velmar
