// The host's floating-point unit is its own: calls leave control and status
// as they were, exceptions the host unmasked never fire, and identifiers are
// rounded under the caller's MXCSR mode, the unit that carries doubles on
// x86-64, whatever the x87 control word says.
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "tests/support/fp_state.h"

namespace velmar_linux {
namespace {

using velmar::testing::fp_control_restorer;
using velmar::testing::fp_state;
using velmar::testing::mxcsr_exception_masks;
using velmar::testing::read_fp_state;
using velmar::testing::set_fp_control;
using velmar::testing::x87_exception_masks;

constexpr std::uint16_t x87_status_flags = 0x00FF;
constexpr int x87_rounding_shift = 10;
constexpr int mxcsr_rounding_shift = 13;

// Rounding modes in the encoding both units share.
enum class fp_rounding : std::uint32_t { nearest = 0, down = 1, up = 2, toward_zero = 3 };

std::uint16_t x87_with(std::uint16_t control, fp_rounding mode) {
    return static_cast<std::uint16_t>((control & ~(3U << x87_rounding_shift)) |
                                      (static_cast<std::uint32_t>(mode) << x87_rounding_shift));
}

std::uint32_t mxcsr_with(std::uint32_t mxcsr, fp_rounding mode) {
    return (mxcsr & ~(3U << mxcsr_rounding_shift)) |
           (static_cast<std::uint32_t>(mode) << mxcsr_rounding_shift);
}

// The state right after one call, checked once the defaults are back and the
// test's own code can no longer trap on an unmasked exception.
struct recorded_call {
    std::string step;
    double result;
    fp_state after;
};

class fp_state_test : public host_test {
  protected:
    fp_state_test() { calls_.reserve(256); }

    void TearDown() override {
        restore_defaults();
        host_test::TearDown();
    }

    [[nodiscard]] const fp_state& defaults() const { return restorer_.saved(); }
    void restore_defaults() const { set_fp_control(defaults().x87_control, defaults().mxcsr); }

    // The state the processor holds once given this control, flags cleared.
    [[nodiscard]] fp_state host_state(std::uint16_t x87_control, std::uint32_t mxcsr) const {
        set_fp_control(x87_control, mxcsr);
        const fp_state host = read_fp_state();
        restore_defaults();
        return host;
    }

    // Runs the calls under the host's control, and returns to the defaults
    // before the test looks at anything.
    template <typename Calls>
    void as_host(const fp_state& host, Calls calls) {
        set_fp_control(host.x87_control, host.mxcsr);
        calls();
        restore_defaults();
    }

    // Arguments travel as their bits: no instruction of the test converts them.
    double open(const std::string& step, std::uint64_t first_bits, std::uint64_t second_bits) {
        const double result =
            velmar.open(std::bit_cast<double>(first_bits), std::bit_cast<double>(second_bits));
        calls_.push_back({step, result, read_fp_state()});
        return result;
    }
    double call(const std::string& step, double (*function)()) {
        const double result = function();
        calls_.push_back({step, result, read_fp_state()});
        return result;
    }

    // Every recorded call left the host's control as it was, raised no flag
    // and answered 1.0.
    void expect_calls_left(const fp_state& host) const {
        for (const recorded_call& c : calls_) {
            EXPECT_EQ(c.after.x87_control, host.x87_control) << c.step;
            EXPECT_EQ(c.after.x87_status & x87_status_flags, 0U) << c.step;
            EXPECT_EQ(c.after.mxcsr, host.mxcsr) << c.step;
            EXPECT_EQ(c.result, 1.0) << c.step;
        }
    }
    void clear_calls() { calls_.clear(); }

  private:
    fp_control_restorer restorer_;
    std::vector<recorded_call> calls_;
};

struct unusual_value {
    const char* name;
    std::uint64_t bits;
};

// Each would raise an exception if converted by the processor: invalid for
// NaNs and values out of range, denormal for the subnormal.
constexpr std::array<unusual_value, 12> unusual_values{{
    {"quiet NaN", 0x7FF8000000000000},
    {"negative quiet NaN", 0xFFF8000000000000},
    {"signalling NaN", 0x7FF0000000000001},
    {"negative signalling NaN", 0xFFF0000000000001},
    {"infinity", 0x7FF0000000000000},
    {"negative infinity", 0xFFF0000000000000},
    {"1e300", 0x7E37E43C8800759C},
    {"-1e300", 0xFE37E43C8800759C},
    {"2^63", 0x43E0000000000000},
    {"-2^63", 0xC3E0000000000000},
    {"smallest subnormal", 0x0000000000000001},
    {"negative zero", 0x8000000000000000},
}};

TEST_F(fp_state_test, UnusualIdentifiersNameNoThreadAndTrapNothingWithEveryExceptionUnmasked) {
    static_assert(std::bit_cast<double>(unusual_values[6].bits) == 1e300);
    const test_thread& worker = start_thread();
    const auto worker_bits = std::bit_cast<std::uint64_t>(worker.id_value());

    std::vector<bool> parked_beside;
    parked_beside.reserve(unusual_values.size());
    const fp_state host =
        host_state(static_cast<std::uint16_t>(defaults().x87_control & ~x87_exception_masks),
                   defaults().mxcsr & ~mxcsr_exception_masks);
    for (const unusual_value& value : unusual_values) {
        as_host(host, [&] {
            open(value.name, value.bits, value.bits);
            // Beside a real thread, the value must take nothing away from it.
            open(value.name, value.bits, worker_bits);
            call(value.name, velmar.suspend);
        });
        parked_beside.push_back(worker.parks_eventually());
        as_host(host, [&] { call(value.name, velmar.resume); });
    }

    EXPECT_EQ(host.x87_control & x87_exception_masks, 0U);
    EXPECT_EQ(host.mxcsr & mxcsr_exception_masks, 0U);
    expect_calls_left(host);
    for (std::size_t i = 0; i < unusual_values.size(); ++i) {
        EXPECT_TRUE(parked_beside[i]) << unusual_values.at(i).name;
    }
    EXPECT_TRUE(worker.moves_eventually());
}

// Whether a value near the identifier W of the test's one thread lands on W
// once rounded. A value that lands beside it names W-1 or W+1, which is no
// thread of the test: another process's thread, one that has ended, or the
// calling thread (spared).
struct rounding_probe {
    std::string name;
    double value;
    std::array<bool, 4> lands_on_w;  // by fp_rounding: nearest, down, up, toward zero
};

constexpr double two_pow_32 = 4294967296.0;

std::vector<rounding_probe> probes_around(pid_t w) {
    const auto id = static_cast<double>(w);
    const bool tie_on_w = w % 2 == 0;  // ties go to the even neighbour
    // Together they tell all four modes apart, and ties to even from ties away.
    return {
        {"W+0.7", id + 0.7, {false, true, false, true}},
        {"W+0.3", id + 0.3, {true, true, false, true}},
        {"W-0.3", id - 0.3, {true, false, true, false}},
        {"W-2^32+0.3", id - two_pow_32 + 0.3, {true, true, false, false}},
        {"W+0.5", id + 0.5, {tie_on_w, true, false, true}},
    };
}

TEST_F(fp_state_test, IdentifiersAreRoundedUnderTheCallersMxcsrMode) {
    const test_thread& w = start_thread();
    const std::vector<rounding_probe> probes = probes_around(w.tid());

    for (const fp_rounding mode :
         {fp_rounding::nearest, fp_rounding::down, fp_rounding::up, fp_rounding::toward_zero}) {
        const auto mode_index = static_cast<std::size_t>(mode);
        SCOPED_TRACE("MXCSR mode " + std::to_string(mode_index));
        clear_calls();
        // The x87 unit gets another mode: rounding under it would show.
        const auto x87_mode = static_cast<fp_rounding>((mode_index + 1) % 4);
        const fp_state host = host_state(x87_with(defaults().x87_control, x87_mode),
                                         mxcsr_with(defaults().mxcsr, mode));
        ASSERT_EQ((host.mxcsr >> mxcsr_rounding_shift) & 3U, mode_index);
        for (const rounding_probe& probe : probes) {
            as_host(host, [&] {
                open(probe.name, std::bit_cast<std::uint64_t>(probe.value), 0);
                call(probe.name, velmar.suspend);
            });
            if (probe.lands_on_w.at(mode_index)) {
                EXPECT_TRUE(w.parks_eventually()) << probe.name;
            } else {
                EXPECT_TRUE(w.moves_eventually()) << probe.name;
                EXPECT_FALSE(w.parked()) << probe.name;
            }
            as_host(host, [&] { call(probe.name, velmar.resume); });
        }
        expect_calls_left(host);
    }
    EXPECT_TRUE(w.moves_eventually());
}

}  // namespace
}  // namespace velmar_linux
