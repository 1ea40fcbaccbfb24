// libvelmar.so called through the hand-written AAPCS64 caller, the way a host
// that knows nothing of our compiler calls it: every export takes its
// arguments from D0 and D1, keeps X19 to X29, the low halves of V8 to V15 and
// SP, answers in D0, and leaves FPCR and FPSR as it found them, in every state
// of the pair and under any floating-point control the host chose.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <iomanip>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "tests/abi/aarch64_probe.h"
#include "tests/support/aarch64_fp_state.h"

namespace velmar::abi {
namespace {

constexpr std::uint64_t one_bits = 0x3FF0000000000000;
constexpr std::uint64_t zero_bits = 0;
constexpr std::uint64_t no_thread_bits = zero_bits;  // +0.0: identifier 0, never a thread
// What the result holds when the probe found no result to store there.
constexpr std::uint64_t untouched_result_bits = 0x7FF4DEADDEADDEAD;

std::uint64_t bits_of(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

std::string hex(std::uint64_t bits) {
    std::ostringstream text;
    text << "0x" << std::hex << std::uppercase << std::setw(16) << std::setfill('0') << bits;
    return text.str();
}

struct call_step {
    const char* export_name;
    std::vector<std::uint64_t> args;
    std::uint64_t expected_bits;
};

// The floating-point state a host may call with: the defaults, or a host that
// flushes subnormals, wants default NaNs, rounds toward zero and has an
// inexact flag of its own already raised.
enum class host_fp { defaults, unusual };

class velmar_through_probe : public velmar_linux::host_test {
  protected:
    void expect_step(const call_step& step) {
        SCOPED_TRACE(std::string(step.export_name) + " step");
        const void* export_address = dlsym(velmar.module(), step.export_name);
        ASSERT_NE(export_address, nullptr) << step.export_name << " is not exported";
        std::uint64_t result = untouched_result_bits;
        const int arg_count = static_cast<int>(step.args.size());
        unsigned failures = 0;
        {
            const testing::fp_control_restorer restorer;
            if (host_ == host_fp::unusual) {
                set_unusual_host_state(restorer.saved().fpcr);
            }
            failures = aarch64_probe(export_address, step.args.data(), arg_count, &result);
        }
        EXPECT_EQ(describe_failures(failures), "none");
        EXPECT_EQ(hex(result), hex(step.expected_bits));
    }

    void expect_steps(std::span<const call_step> steps) {
        for (std::size_t index = 0; index < steps.size(); ++index) {
            SCOPED_TRACE("step " + std::to_string(index));
            expect_step(steps[index]);
        }
    }

    // Each state reached in turn from the state after load, and each export
    // called in the states that accept and refuse it.
    void expect_calls_in_each_state() {
        ASSERT_TRUE(loaded_fresh()) << "the pair would not start in its state after load";
        const std::uint64_t process_bits = bits_of(velmar_linux::expected_process_value());
        const std::vector<call_step> steps{
            {"velmar_resume", {}, zero_bits},   // after load: nothing suspended
            {"velmar_suspend", {}, zero_bits},  // after load: nothing open
            {"_Velmar_GetProcess_", {}, process_bits},
            {"_Velmar_Discard_", {}, one_bits},  // open, with no threads
            {"velmar_resume", {}, zero_bits},
            {"velmar_suspend", {}, one_bits},
            {"velmar_suspend", {}, zero_bits},
            {"velmar_resume", {}, one_bits},
            {"velmar_resume", {}, zero_bits},
            {"_Velmar_Open_", {no_thread_bits, no_thread_bits}, one_bits},
            {"velmar_suspend", {}, one_bits},
            {"_Velmar_Open_", {no_thread_bits, no_thread_bits}, one_bits},  // replaces it
            {"velmar_resume", {}, zero_bits},
            {"_Velmar_GetProcess_", {}, process_bits},
            {"_Velmar_Discard_", {}, one_bits},
        };
        expect_steps(steps);
    }

    host_fp host_ = host_fp::defaults;

  private:
    static void set_unusual_host_state(std::uint64_t fpcr) {
        testing::set_fp_control(
            testing::fpcr_with(fpcr | testing::fpcr_flush_to_zero | testing::fpcr_default_nan,
                               testing::fpcr_rounding::toward_zero));
        constexpr std::uint64_t inexact_flag = 0x10;
        __asm__ volatile("msr fpsr, %0" : : "r"(inexact_flag));
    }
};

TEST_F(velmar_through_probe, EveryExportKeepsTheConventionInEachState) {
    expect_calls_in_each_state();
}

TEST_F(velmar_through_probe, EveryExportLeavesAnUnusualHostFloatingPointStateAlone) {
    host_ = host_fp::unusual;
    expect_calls_in_each_state();
}

// The identifier is read from the very register the host put it in: first,
// then second, each time with the other naming no thread.
TEST_F(velmar_through_probe, OpenTakesEachIdentifierFromItsOwnRegister) {
    const velmar_linux::test_thread& worker = start_thread();
    const std::uint64_t worker_bits = bits_of(worker.id_value());
    const std::array<std::vector<std::uint64_t>, 2> placements{{
        {worker_bits, no_thread_bits},
        {no_thread_bits, worker_bits},
    }};
    for (const auto& args : placements) {
        SCOPED_TRACE(args[0] == worker_bits ? "worker first" : "worker second");
        expect_step({"_Velmar_Open_", args, one_bits});
        expect_step({"velmar_suspend", {}, one_bits});
        EXPECT_TRUE(worker.parks_eventually());
        expect_step({"velmar_resume", {}, one_bits});
        EXPECT_TRUE(worker.moves_eventually());
    }
    expect_step({"_Velmar_Discard_", {}, one_bits});
}

// Argument bits that would raise an exception were they converted or
// compared by the processor: signalling and quiet NaNs and infinities
// (invalid), subnormals (input denormal under flush-to-zero), values beyond
// the 64-bit integers (invalid) and fractions (inexact). None of them names a
// thread.
struct awkward_open {
    const char* name;
    std::uint64_t first_bits;
    std::uint64_t second_bits;

    friend void PrintTo(const awkward_open& open, std::ostream* out) {
        *out << open.name << " (" << hex(open.first_bits) << ", " << hex(open.second_bits) << ")";
    }
};

class velmar_open_awkward_bits : public velmar_through_probe,
                                 public ::testing::WithParamInterface<awkward_open> {};

TEST_P(velmar_open_awkward_bits, RaisesNoFlagAndChangesNoControl) {
    const awkward_open& open = GetParam();
    const call_step step{"_Velmar_Open_", {open.first_bits, open.second_bits}, one_bits};
    expect_step(step);
    host_ = host_fp::unusual;
    expect_step(step);
}

INSTANTIATE_TEST_SUITE_P(
    fp_trip_wires, velmar_open_awkward_bits,
    ::testing::Values(
        awkward_open{"signalling_nan_then_subnormal", 0x7FF0000000000001, 0x0000000000000001},
        awkward_open{"subnormal_then_signalling_nan", 0x0000000000000001, 0x7FF0000000000001},
        awkward_open{"negative_signalling_nan_and_subnormal", 0xFFF7FFFFFFFFFFFF,
                     0x800FFFFFFFFFFFFF},
        awkward_open{"quiet_nan_and_infinity", 0x7FF8000000000000, 0x7FF0000000000000},
        awkward_open{"negative_infinity_and_largest", 0xFFF0000000000000, 0x7FEFFFFFFFFFFFFF},
        awkward_open{"two_pow_63_and_minus_two_pow_64", 0x43E0000000000000, 0xC3F0000000000000},
        awkward_open{"one_half_and_minus_two_and_a_half", 0x3FE0000000000000, 0xC004000000000000},
        awkward_open{"negative_zero_and_smallest_normal", 0x8000000000000000, 0x0010000000000000}),
    [](const ::testing::TestParamInfo<awkward_open>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace velmar::abi
