// On Arm64 Windows FPCR governs a host's doubles: identifiers are rounded
// under its mode, each of the four, and every call leaves FPCR as the host set
// it and raises no flag in FPSR.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform_fixture.h"
#include "tests/behaviour/rounding_probes.h"
#include "tests/support/aarch64_fp_state.h"

namespace velmar_behaviour {
namespace {

using velmar::testing::fp_control_restorer;
using velmar::testing::fp_registers;
using velmar::testing::fpcr_rounding;
using velmar::testing::fpcr_with;
using velmar::testing::read_fp_registers;
using velmar::testing::set_fp_control;

constexpr std::array<std::pair<const char*, fpcr_rounding>, 4> rounding_modes{{
    {"nearest", fpcr_rounding::nearest},
    {"up", fpcr_rounding::up},
    {"down", fpcr_rounding::down},
    {"toward zero", fpcr_rounding::toward_zero},
}};

// What a value rounds to under a mode, worked out from floor and ceil, which
// no mode changes (the library rounds in integer arithmetic, and the C
// runtime's own rounding under Wine does not follow FPCR).
std::uint32_t low_bits_rounded(double value, fpcr_rounding mode) {
    const double below = std::floor(value);
    const double above = std::ceil(value);
    double rounded = below;
    switch (mode) {
        case fpcr_rounding::up:
            rounded = above;
            break;
        case fpcr_rounding::down:
            break;
        case fpcr_rounding::toward_zero:
            rounded = value < 0 ? above : below;
            break;
        default: {
            const double fraction = value - below;
            const bool below_is_even = std::fmod(below, 2.0) == 0.0;
            rounded = fraction < 0.5 || (fraction == 0.5 && below_is_even) ? below : above;
        }
    }
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(rounded));
}

class fpcr_test : public behaviour_test {
  protected:
    // Calls the library under the host's FPCR and returns what the call left.
    template <typename Call>
    [[nodiscard]] fp_registers as_host(std::uint64_t fpcr, Call call) const {
        set_fp_control(fpcr);
        call();
        const fp_registers after = read_fp_registers();
        set_fp_control(restorer_.saved().fpcr);
        return after;
    }

    fp_control_restorer restorer_;
};

// One test for all four modes: tests side by side, each starting a burst of
// threads, would take turns at the identifiers and none find three neighbours.
TEST_F(fpcr_test, IdentifiersAreRoundedUnderTheCallersModeAndFpcrIsLeftAlone) {
    const std::array<const worker*, 3> threads = start_neighbouring_threads();
    ASSERT_TRUE(threads[0] != nullptr && threads[1] != nullptr && threads[2] != nullptr)
        << "no three threads with neighbouring identifiers";
    const worker& middle = *threads[1];
    const std::array<thread_id, 3> ids = identifiers_around(middle.id());
    std::array<std::array<std::size_t, rounding_probes.size()>, 4> expected{};
    // The sums are taken here, as bits: W+S-0.6 is inexact, and computed
    // under the host's FPCR it would raise a flag of the test's own.
    std::array<std::uint64_t, rounding_probes.size()> probe_bits{};
    for (std::size_t i = 0; i < rounding_probes.size(); ++i) {
        const double value = middle.id_value() + rounding_probes.at(i).second;
        probe_bits.at(i) = std::bit_cast<std::uint64_t>(value);
        for (const auto& [name, mode] : rounding_modes) {
            expected.at(static_cast<std::size_t>(mode)).at(i) =
                landing(low_bits_rounded(value, mode), ids);
        }
    }
    for (std::size_t m = 0; m < expected.size(); ++m) {
        for (std::size_t n = m + 1; n < expected.size(); ++n) {
            ASSERT_NE(expected.at(m), expected.at(n)) << "the probes do not tell modes apart";
        }
    }

    for (const auto& [mode_name, mode] : rounding_modes) {
        SCOPED_TRACE(std::string("FPCR rounding ") + mode_name);
        // Flush-to-zero and default NaN as well: neither may be lost.
        const std::uint64_t host = fpcr_with(restorer_.saved().fpcr, mode) |
                                   velmar::testing::fpcr_flush_to_zero |
                                   velmar::testing::fpcr_default_nan;
        ASSERT_EQ(as_host(host, [] {}).fpcr, host) << "the processor keeps another FPCR";
        for (std::size_t i = 0; i < rounding_probes.size(); ++i) {
            const char* const name = rounding_probes.at(i).first;
            const std::uint64_t bits = probe_bits.at(i);
            double opened = 0.0;
            double suspended = 0.0;
            const fp_registers after_open =
                as_host(host, [&] { opened = velmar.open(std::bit_cast<double>(bits), 0.0); });
            const fp_registers after_suspend = as_host(host, [&] { suspended = velmar.suspend(); });
            EXPECT_EQ(opened, 1.0) << name;
            EXPECT_EQ(suspended, 1.0) << name;
            for (const fp_registers& after : {after_open, after_suspend}) {
                EXPECT_EQ(after.fpcr, host) << name;
                EXPECT_EQ(after.fpsr & velmar::testing::fpsr_exception_flags, 0U) << name;
            }
            const std::size_t lands = expected.at(static_cast<std::size_t>(mode)).at(i);
            for (std::size_t t = 0; t < threads.size(); ++t) {
                EXPECT_TRUE(has_count(*threads.at(t), t == lands ? 1 : 0))
                    << name << ": thread " << t << " of W-S, W, W+S";
            }
            double resumed = 0.0;
            EXPECT_EQ(as_host(host, [&] { resumed = velmar.resume(); }).fpcr, host) << name;
            EXPECT_EQ(resumed, 1.0) << name;
        }
    }
}

}  // namespace
}  // namespace velmar_behaviour
