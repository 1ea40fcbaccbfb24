#include "exports/value_conversions.h"

#include <cfenv>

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

// Where the discarded fraction lies relative to one half.
enum class fraction { zero, below_half, half, above_half };

fraction classify(std::uint64_t discarded, std::uint64_t half) {
    if (discarded == 0) {
        return fraction::zero;
    }
    if (discarded < half) {
        return fraction::below_half;
    }
    return discarded == half ? fraction::half : fraction::above_half;
}

bool rounds_away_from_zero(fraction part, bool negative, bool odd, rounding mode) {
    if (part == fraction::zero) {
        return false;
    }
    switch (mode) {
        case rounding::to_nearest_even:
            return part == fraction::above_half || (part == fraction::half && odd);
        case rounding::downward:
            return negative;
        case rounding::upward:
            return !negative;
        case rounding::toward_zero:
            return false;
    }
    return false;
}

}  // namespace

#if defined(__i386__)
// On 32-bit x86 the x87 unit is the one that the calling convention hands
// doubles through, so its control word holds the mode a host has set.
rounding current_rounding() {
    std::uint16_t control_word = 0;
    __asm__ volatile("fnstcw %0" : "=m"(control_word));
    constexpr int rounding_control_shift = 10;
    switch ((control_word >> rounding_control_shift) & 3U) {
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
#else
rounding current_rounding() {
    switch (std::fegetround()) {
        case FE_DOWNWARD:
            return rounding::downward;
        case FE_UPWARD:
            return rounding::upward;
        case FE_TOWARDZERO:
            return rounding::toward_zero;
        default:
            return rounding::to_nearest_even;
    }
}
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

    std::uint64_t magnitude = 0;
    fraction part = fraction::zero;
    if (exponent == 0) {
        // Zero or subnormal: no integer part, a tiny fraction unless zero.
        part = stored_mantissa == 0 ? fraction::zero : fraction::below_half;
    } else {
        const std::uint64_t mantissa = stored_mantissa | implicit_one;
        const int shift = static_cast<int>(exponent) - exponent_bias - mantissa_bits;
        if (shift >= 0) {
            magnitude = mantissa << shift;  // below 2^63, exact
        } else if (shift > -64) {
            const int right = -shift;
            magnitude = mantissa >> right;
            const std::uint64_t discarded = mantissa & ((std::uint64_t{1} << right) - 1);
            part = classify(discarded, std::uint64_t{1} << (right - 1));
        } else {
            part = fraction::below_half;  // below 2^-11: far from one half
        }
    }
    if (rounds_away_from_zero(part, negative, (magnitude & 1) != 0, mode)) {
        ++magnitude;
    }
    // Two's complement in 64 bits, of which the identifier keeps the low 32.
    const std::uint64_t integer = negative ? ~magnitude + 1 : magnitude;
    return static_cast<platform::thread_id>(integer);
}

double process_id_to_double(platform::process_id id) {
    return static_cast<double>(static_cast<std::int32_t>(id));
}

}  // namespace velmar
