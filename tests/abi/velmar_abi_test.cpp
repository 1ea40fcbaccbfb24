// Velmar.dll called through the hand-written caller of its convention, the way
// a host that knows nothing of our compiler calls it. With cdecl on 32-bit x86
// every export takes its arguments from the stack, leaves them for the caller
// to remove, keeps the callee-saved registers and answers in ST0 alone; with
// the Microsoft x64 convention it takes them from XMM0 and XMM1, keeps the
// nonvolatile general and XMM registers, stays within its home space and
// answers in XMM0. Either way it leaves the host's floating-point environment
// as it found it, in every state of the pair.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <iomanip>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "tests/abi/abi_probe.h"
#include "tests/support/fp_state.h"
#include "tests/support/velmar_library.h"
#include "tests/support/waiting_thread.h"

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

// A floating-point trap inside the library ends the test program; say which
// one, rather than leaving a bare crash.
LONG WINAPI report_unhandled_exception(EXCEPTION_POINTERS* exception) {
    (void)std::fprintf(stderr, "unhandled exception 0x%08lX at %p in the test program\n",
                       exception->ExceptionRecord->ExceptionCode,
                       exception->ExceptionRecord->ExceptionAddress);
    (void)std::fflush(stderr);
    return EXCEPTION_EXECUTE_HANDLER;
}

struct call_step {
    const char* export_name;
    std::vector<std::uint64_t> args;
    std::uint64_t expected_bits;
};

// Each test starts from a fresh load of Velmar.dll, found beside the test
// program and resolved by name, so the pair begins in its state after load.
class velmar_through_probe : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(GetModuleHandleA("Velmar.dll"), nullptr)
            << "Velmar.dll is already loaded; its pair would not start in its state after load";
        ASSERT_TRUE(library_.load("Velmar.dll"));
        previous_filter_ = SetUnhandledExceptionFilter(report_unhandled_exception);
    }

    void TearDown() override {
        SetUnhandledExceptionFilter(previous_filter_);
        library_.unload();
    }

    // Calls one export through the probe and checks everything the probe
    // saw, and the result bit for bit.
    void expect_step(const call_step& step) {
        SCOPED_TRACE(std::string(step.export_name) + " step");
        const void* const export_address = library_.address_of(step.export_name);
        ASSERT_NE(export_address, nullptr) << step.export_name << " is not exported";
        std::uint64_t result = untouched_result_bits;
        const int arg_count = static_cast<int>(step.args.size());
        unsigned failures = 0;
        if (strict_host_) {
            const testing::all_fp_exceptions_unmasked strict_host;
            failures = probe_call(export_address, step.args.data(), arg_count, &result);
        } else {
            failures = probe_call(export_address, step.args.data(), arg_count, &result);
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
        const std::uint64_t process_bits =
            bits_of(static_cast<double>(static_cast<std::int32_t>(GetCurrentProcessId())));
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
            {"_Velmar_Open_",
             {no_thread_bits, no_thread_bits},
             one_bits},  // replaces the suspended pair
            {"velmar_resume", {}, zero_bits},
            {"_Velmar_GetProcess_", {}, process_bits},
            {"_Velmar_Discard_", {}, one_bits},
        };
        expect_steps(steps);
    }

    bool strict_host_ = false;

  private:
    testing::velmar_library library_;
    LPTOP_LEVEL_EXCEPTION_FILTER previous_filter_ = nullptr;
};

TEST_F(velmar_through_probe, every_export_keeps_the_convention_in_each_state) {
    expect_calls_in_each_state();
}

TEST_F(velmar_through_probe, every_export_raises_nothing_with_every_exception_unmasked) {
    strict_host_ = true;
    expect_calls_in_each_state();
}

using velmar_tests::waiting_thread;

// The identifier is read from the very slot the host put it in: first, then
// second, each time with the other slot naming no thread.
TEST_F(velmar_through_probe, open_takes_each_identifier_from_its_own_argument) {
    const waiting_thread worker;
    ASSERT_TRUE(worker.started());
    const std::uint64_t worker_bits = bits_of(static_cast<double>(worker.id()));
    const std::array<std::vector<std::uint64_t>, 2> placements{{
        {worker_bits, no_thread_bits},
        {no_thread_bits, worker_bits},
    }};
    for (const auto& args : placements) {
        SCOPED_TRACE(args[0] == worker_bits ? "worker first" : "worker second");
        expect_step({"_Velmar_Open_", args, one_bits});
        expect_step({"velmar_suspend", {}, one_bits});
        EXPECT_EQ(worker.suspend_count(), 1U);
        expect_step({"velmar_resume", {}, one_bits});
        EXPECT_EQ(worker.suspend_count(), 0U);
    }
    expect_step({"_Velmar_Discard_", {}, one_bits});
}

// Argument bits that trip the floating-point unit the moment they are loaded
// into the x87 unit, compared or converted: signalling NaNs (invalid),
// subnormals (denormal operand), values beyond the 64-bit integers (invalid)
// and fractions (inexact). None of them names a thread, so nothing real is
// opened.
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

// First with the exceptions masked, where a fault shows as a flag the probe
// names, then unmasked, where the same fault would trap.
TEST_P(velmar_open_awkward_bits, raises_no_flag_and_no_trap) {
    const awkward_open& open = GetParam();
    const call_step step{"_Velmar_Open_", {open.first_bits, open.second_bits}, one_bits};
    expect_step(step);
    strict_host_ = true;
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
