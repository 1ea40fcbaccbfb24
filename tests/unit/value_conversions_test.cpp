// The conversions at the boundary, checked exactly: identifiers from doubles
// under every rounding mode, statuses and process identifiers to doubles.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "exports/value_conversions.h"

namespace velmar {
namespace {

constexpr double two_pow_32 = 4294967296.0;
constexpr double two_pow_63 = 9223372036854775808.0;
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double quiet_nan = std::numeric_limits<double>::quiet_NaN();

struct id_case {
    double value;
    rounding mode;
    platform::thread_id expected;
};

constexpr rounding nearest = rounding::to_nearest_even;
constexpr rounding down = rounding::downward;
constexpr rounding up = rounding::upward;
constexpr rounding zero = rounding::toward_zero;

constexpr auto id_cases = std::to_array<id_case>({
    // Ties go to the even neighbour under the default mode.
    {20.4, nearest, 20},
    {21.5, nearest, 22},
    {20.5, nearest, 20},
    {22.5, nearest, 22},
    {-0.5, nearest, 0},
    {-1.5, nearest, 0xFFFFFFFE},
    {0.5000000000000001, nearest, 1},
    // Only the low 32 bits of the 64-bit integer count.
    {two_pow_32 + 20, nearest, 20},
    {-4.0, nearest, 4294967292},
    {-two_pow_32 - 4, nearest, 4294967292},
    {4294967295.0, nearest, 0xFFFFFFFF},
    {two_pow_63 - 1024, nearest, 0xFFFFFC00},  // the largest double below 2^63
    {-two_pow_63, nearest, 0},                 // the smallest that fits
    // Each directed mode, on both signs.
    {20.9, down, 20},
    {-20.1, down, static_cast<platform::thread_id>(-21)},
    {20.1, up, 21},
    {-20.9, up, static_cast<platform::thread_id>(-20)},
    {20.9, zero, 20},
    {-20.9, zero, static_cast<platform::thread_id>(-20)},
    {21.5, zero, 21},
    // Subnormals and zeros: only the directed modes move them.
    {std::numeric_limits<double>::denorm_min(), up, 1},
    {-std::numeric_limits<double>::denorm_min(), down, 0xFFFFFFFF},
    {std::numeric_limits<double>::denorm_min(), nearest, 0},
    {-0.0, up, 0},
    // Values no 64-bit integer can hold name no thread.
    {quiet_nan, nearest, unrepresentable_thread_id},
    {-quiet_nan, up, unrepresentable_thread_id},
    {infinity, nearest, unrepresentable_thread_id},
    {-infinity, down, unrepresentable_thread_id},
    {two_pow_63, nearest, unrepresentable_thread_id},
    {1e300, up, unrepresentable_thread_id},
    {-1e300, down, unrepresentable_thread_id},
});

TEST(ThreadIdFromDouble, MatchesTableOfCases) {
    for (const id_case& c : id_cases) {
        EXPECT_EQ(thread_id_from_double_bits(std::bit_cast<std::uint64_t>(c.value), c.mode),
                  c.expected)
            << "value " << c.value << " mode " << static_cast<int>(c.mode);
    }
}

// Zeros and the values nearest them, of both signs, under every mode: a zero
// has no fraction to round and stays 0 in each; the smallest subnormals and
// normals move away from zero in the directed mode that points away from it.
struct tiny_case {
    double value;
    std::array<platform::thread_id, 4> expected;  // nearest, down, up, toward zero
};

constexpr platform::thread_id minus_one = 0xFFFFFFFF;
constexpr double smallest_subnormal = std::numeric_limits<double>::denorm_min();
constexpr double smallest_normal = std::numeric_limits<double>::min();

constexpr auto tiny_cases = std::to_array<tiny_case>({
    {0.0, {0, 0, 0, 0}},
    {-0.0, {0, 0, 0, 0}},
    {smallest_subnormal, {0, 0, 1, 0}},
    {-smallest_subnormal, {0, minus_one, 0, 0}},
    {smallest_normal, {0, 0, 1, 0}},
    {-smallest_normal, {0, minus_one, 0, 0}},
});

constexpr auto every_mode = std::to_array<rounding>({nearest, down, up, zero});

TEST(ThreadIdFromDouble, ZerosAndTheTiniestValuesUnderEveryMode) {
    for (const tiny_case& c : tiny_cases) {
        const auto bits = std::bit_cast<std::uint64_t>(c.value);
        for (std::size_t m = 0; m < every_mode.size(); ++m) {
            EXPECT_EQ(thread_id_from_double_bits(bits, every_mode.at(m)), c.expected.at(m))
                << "value " << c.value << " (bits " << std::hex << bits << std::dec << ") mode "
                << static_cast<int>(every_mode.at(m));
        }
    }
}

TEST(ThreadIdFromDouble, SignallingNanNamesNoThread) {
    EXPECT_EQ(thread_id_from_double_bits(0x7FF0000000000001, nearest), unrepresentable_thread_id);
    EXPECT_EQ(thread_id_from_double_bits(0xFFF0000000000001, down), unrepresentable_thread_id);
}

struct mode_pair {
    int fe_mode;
    rounding mode;
};

constexpr auto modes = std::to_array<mode_pair>(
    {{FE_TONEAREST, nearest}, {FE_DOWNWARD, down}, {FE_UPWARD, up}, {FE_TOWARDZERO, zero}});

// The processor's own conversion is the reference: for doubles of every
// magnitude that fits, the integer arithmetic must agree with it bit for bit.
TEST(ThreadIdFromDouble, AgreesWithTheProcessorUnderEveryMode) {
    // A fixed seed: a failure must reproduce.
    std::mt19937_64 random(20261218);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    std::uniform_int_distribution<int> exponent(-60, 62);
    std::uniform_real_distribution<double> fraction(1.0, 2.0);
    std::vector<double> values = {0.5, 1.5, 2.5, -2.5, 1e-310, 4503599627370497.0};
    values.insert(values.end(), {0.0, -0.0, smallest_subnormal, -smallest_subnormal});
    for (int i = 0; i < 20000; ++i) {
        const double magnitude = std::ldexp(fraction(random), exponent(random));
        values.push_back((i % 2 == 0) ? magnitude : -magnitude);
        values.push_back(std::floor(magnitude) + 0.5);  // ties, where representable
    }
    const int saved = std::fegetround();
    for (const mode_pair& m : modes) {
        ASSERT_EQ(std::fesetround(m.fe_mode), 0);
        for (const double value : values) {
            const auto expected = static_cast<platform::thread_id>(std::llrint(value));
            ASSERT_EQ(thread_id_from_double_bits(std::bit_cast<std::uint64_t>(value), m.mode),
                      expected)
                << "value " << value << " mode " << m.fe_mode;
        }
    }
    std::fesetround(saved);
}

TEST(CurrentRounding, FollowsTheModeTheCallerSet) {
    const int saved = std::fegetround();
    for (const mode_pair& m : modes) {
        ASSERT_EQ(std::fesetround(m.fe_mode), 0);
        EXPECT_EQ(current_rounding(), m.mode) << "mode " << m.fe_mode;
    }
    std::fesetround(saved);
}

#if defined(__x86_64__)
// On x64 the SSE unit computes doubles, and a host may set its mode alone
// (_mm_setcsr, or MSVC's runtime), leaving the x87 control word at nearest:
// MXCSR's mode is the one that counts.
TEST(CurrentRounding, FollowsTheModeInMxcsrAloneOnX64) {
    constexpr std::uint32_t rounding_field = 0x6000;
    constexpr int rounding_shift = 13;
    ASSERT_EQ(std::fesetround(FE_TONEAREST), 0);
    std::uint32_t saved = 0;
    __asm__ volatile("stmxcsr %0" : "=m"(saved));
    constexpr auto by_field = std::to_array<rounding>({nearest, down, up, zero});
    for (std::uint32_t field = 0; field < by_field.size(); ++field) {
        const std::uint32_t mxcsr = (saved & ~rounding_field) | (field << rounding_shift);
        __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
        const rounding seen = current_rounding();
        __asm__ volatile("ldmxcsr %0" : : "m"(saved));
        EXPECT_EQ(seen, by_field.at(field)) << "MXCSR rounding field " << field;
    }
}
#endif

TEST(StatusToDouble, IsExactlyOneOrPositiveZero) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(status_to_double(1)), 0x3FF0000000000000U);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(status_to_double(0)), 0U);
}

TEST(ProcessIdToDouble, ReadsTheIdentifierAsSigned32Bit) {
    const std::vector<std::pair<platform::process_id, double>> cases = {
        {0, 0.0},           {1234, 1234.0}, {0x7FFFFFFF, 2147483647.0}, {0x80000000, -2147483648.0},
        {0xFFFFFFFC, -4.0},
    };
    for (const auto& [id, expected] : cases) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(process_id_to_double(id)),
                  std::bit_cast<std::uint64_t>(expected))
            << id;
    }
}

}  // namespace
}  // namespace velmar
