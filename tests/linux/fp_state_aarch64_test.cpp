// The host's floating-point unit is its own, on aarch64 as on x86-64: calls
// leave FPCR as it was and set no flag in FPSR, whatever trap enables,
// flush-to-zero or default-NaN mode the host chose, and identifiers are
// rounded under the caller's FPCR mode.
#include <array>
#include <bit>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "tests/support/aarch64_fp_state.h"

namespace velmar_linux {
namespace {

using velmar::testing::fp_control_restorer;
using velmar::testing::fp_registers;
using velmar::testing::fpcr_rounding;
using velmar::testing::fpcr_with;
using velmar::testing::read_fp_registers;
using velmar::testing::set_fp_control;

// The state right after one call, checked once the defaults are back.
struct recorded_call {
    std::string step;
    double result;
    fp_registers after;
};

class fp_state_test : public host_test {
  protected:
    fp_state_test() { calls_.reserve(256); }

    void TearDown() override {
        restore_defaults();
        host_test::TearDown();
    }

    [[nodiscard]] std::uint64_t default_fpcr() const { return restorer_.saved().fpcr; }
    void restore_defaults() const { set_fp_control(default_fpcr()); }

    // FPCR as the processor holds it once given this control: trap enables
    // it does not implement read back as zero.
    [[nodiscard]] std::uint64_t host_fpcr(std::uint64_t fpcr) const {
        set_fp_control(fpcr);
        const std::uint64_t held = read_fp_registers().fpcr;
        restore_defaults();
        return held;
    }

    template <typename Calls>
    void as_host(std::uint64_t fpcr, Calls calls) {
        set_fp_control(fpcr);
        calls();
        restore_defaults();
    }

    // Arguments travel as their bits: no instruction of the test converts them.
    double open(const std::string& step, std::uint64_t first_bits, std::uint64_t second_bits) {
        const double result =
            velmar.open(std::bit_cast<double>(first_bits), std::bit_cast<double>(second_bits));
        calls_.push_back({step, result, read_fp_registers()});
        return result;
    }
    double call(const std::string& step, double (*function)()) {
        const double result = function();
        calls_.push_back({step, result, read_fp_registers()});
        return result;
    }

    // Every recorded call left FPCR as the host set it, raised no flag and
    // answered 1.0.
    void expect_calls_left(std::uint64_t fpcr) const {
        for (const recorded_call& c : calls_) {
            EXPECT_EQ(c.after.fpcr, fpcr) << c.step;
            EXPECT_EQ(c.after.fpsr & velmar::testing::fpsr_exception_flags, 0U) << c.step;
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

// Each would raise invalid operation if the processor converted it (input
// denormal for the subnormal under flush-to-zero).
constexpr std::array<unusual_value, 10> unusual_values{{
    {"quiet NaN", 0x7FF8000000000000},
    {"negative quiet NaN", 0xFFF8000000000000},
    {"signalling NaN", 0x7FF0000000000001},
    {"negative signalling NaN", 0xFFF0000000000001},
    {"infinity", 0x7FF0000000000000},
    {"negative infinity", 0xFFF0000000000000},
    {"2^63", 0x43E0000000000000},
    {"-2^63", 0xC3E0000000000000},
    {"smallest subnormal", 0x0000000000000001},
    {"negative zero", 0x8000000000000000},
}};

TEST_F(fp_state_test, UnusualIdentifiersNameNoThreadAndRaiseNoFlagUnderAStrictHost) {
    const test_thread& worker = start_thread();
    const auto worker_bits = std::bit_cast<std::uint64_t>(worker.id_value());
    // Every trap asked for, flush-to-zero, default NaN and a directed mode:
    // the library must hand each back as it found it.
    const std::uint64_t host = host_fpcr(
        fpcr_with(default_fpcr() | velmar::testing::fpcr_trap_enables |
                      velmar::testing::fpcr_flush_to_zero | velmar::testing::fpcr_default_nan,
                  fpcr_rounding::down));
    if ((host & velmar::testing::fpcr_trap_enables) == 0) {
        std::cout << "[   NOTE   ] this processor implements no floating-point traps (FPCR "
                     "keeps none of the enables); a raised exception shows in FPSR alone\n";
    }

    std::vector<bool> parked_beside;
    parked_beside.reserve(unusual_values.size());
    for (const unusual_value& value : unusual_values) {
        as_host(host, [&] {
            open(value.name, value.bits, value.bits);
            open(value.name, value.bits, worker_bits);
            call(value.name, velmar.suspend);
        });
        parked_beside.push_back(worker.parks_eventually());
        as_host(host, [&] { call(value.name, velmar.resume); });
    }

    expect_calls_left(host);
    for (std::size_t i = 0; i < unusual_values.size(); ++i) {
        EXPECT_TRUE(parked_beside[i]) << unusual_values.at(i).name;
    }
    EXPECT_TRUE(worker.moves_eventually());
}

// Whether a value near the identifier W of the test's one thread lands on W
// once rounded; one that lands beside it names no thread of the test.
struct rounding_probe {
    std::string name;
    double value;
    bool nearest, up, down, toward_zero;

    [[nodiscard]] bool lands_on_w(fpcr_rounding mode) const {
        switch (mode) {
            case fpcr_rounding::up:
                return up;
            case fpcr_rounding::down:
                return down;
            case fpcr_rounding::toward_zero:
                return toward_zero;
            default:
                return nearest;
        }
    }
};

constexpr double two_pow_32 = 4294967296.0;

std::vector<rounding_probe> probes_around(pid_t w) {
    const auto id = static_cast<double>(w);
    const bool tie_on_w = w % 2 == 0;  // ties go to the even neighbour
    // Together they tell all four modes apart, and ties to even from ties away.
    return {
        {"W+0.7", id + 0.7, false, false, true, true},
        {"W+0.3", id + 0.3, true, false, true, true},
        {"W-0.3", id - 0.3, true, true, false, false},
        {"W-2^32+0.3", id - two_pow_32 + 0.3, true, false, true, false},
        {"W+0.5", id + 0.5, tie_on_w, false, true, true},
    };
}

TEST_F(fp_state_test, IdentifiersAreRoundedUnderTheCallersFpcrMode) {
    const test_thread& w = start_thread();
    const std::vector<rounding_probe> probes = probes_around(w.tid());

    for (const fpcr_rounding mode : {fpcr_rounding::nearest, fpcr_rounding::up, fpcr_rounding::down,
                                     fpcr_rounding::toward_zero}) {
        SCOPED_TRACE("FPCR RMode " + std::to_string(static_cast<int>(mode)));
        clear_calls();
        const std::uint64_t host = host_fpcr(fpcr_with(default_fpcr(), mode));
        ASSERT_EQ(host, fpcr_with(default_fpcr(), mode));
        for (const rounding_probe& probe : probes) {
            as_host(host, [&] {
                open(probe.name, std::bit_cast<std::uint64_t>(probe.value), 0);
                call(probe.name, velmar.suspend);
            });
            if (probe.lands_on_w(mode)) {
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
