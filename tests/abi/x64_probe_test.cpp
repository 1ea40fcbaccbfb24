// The probe must tell each way of breaking the convention from the others and
// from a sound callee; otherwise its silence about Velmar.dll proves nothing.
#include "tests/abi/x64_probe.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "tests/support/fp_state.h"

namespace velmar::abi {
namespace {

constexpr std::uint64_t one_bits = 0x3FF0000000000000;
constexpr std::uint64_t untouched_result_bits = 0x7FF4BAD0BAD0BAD0;

struct fault_case {
    const char* name;
    void (*callee)();
    unsigned expected_failures;
    bool answers = true;  // returns 1.0 in XMM0 despite its fault

    friend void PrintTo(const fault_case& fault, std::ostream* out) { *out << fault.name; }
};

class probe_fault : public ::testing::TestWithParam<fault_case> {};

TEST_P(probe_fault, is_reported_alone_and_the_host_environment_restored) {
    const fault_case& fault = GetParam();
    std::uint64_t result = untouched_result_bits;
    const testing::fp_state before = testing::read_fp_state();

    const unsigned failures =
        x64_probe(reinterpret_cast<const void*>(fault.callee), nullptr, 0, &result);

    const testing::fp_state after = testing::read_fp_state();
    EXPECT_EQ(describe_failures(failures), describe_failures(fault.expected_failures));
    EXPECT_EQ(result, fault.answers ? one_bits : untouched_result_bits);
    EXPECT_EQ(after.x87_control, before.x87_control);
    EXPECT_EQ(after.mxcsr, before.mxcsr);
}

INSTANTIATE_TEST_SUITE_P(
    each_broken_rule, probe_fault,
    ::testing::Values(
        fault_case{"removes_stack_bytes", probe_fault_removes_stack_bytes, stack_pointer_moved},
        fault_case{"clobbers_rbx", probe_fault_clobbers_rbx, rbx_changed},
        fault_case{"clobbers_rbp", probe_fault_clobbers_rbp, rbp_changed},
        fault_case{"clobbers_rdi", probe_fault_clobbers_rdi, rdi_changed},
        fault_case{"clobbers_rsi", probe_fault_clobbers_rsi, rsi_changed},
        fault_case{"clobbers_r12", probe_fault_clobbers_r12, r12_changed},
        fault_case{"clobbers_r13", probe_fault_clobbers_r13, r13_changed},
        fault_case{"clobbers_r14", probe_fault_clobbers_r14, r14_changed},
        fault_case{"clobbers_r15", probe_fault_clobbers_r15, r15_changed},
        fault_case{"clobbers_xmm6", probe_fault_clobbers_xmm6, xmm6_changed},
        fault_case{"clobbers_xmm7", probe_fault_clobbers_xmm7, xmm7_changed},
        fault_case{"clobbers_xmm8", probe_fault_clobbers_xmm8, xmm8_changed},
        fault_case{"clobbers_xmm9", probe_fault_clobbers_xmm9, xmm9_changed},
        fault_case{"clobbers_xmm10", probe_fault_clobbers_xmm10, xmm10_changed},
        fault_case{"clobbers_xmm11", probe_fault_clobbers_xmm11, xmm11_changed},
        fault_case{"clobbers_xmm12", probe_fault_clobbers_xmm12, xmm12_changed},
        fault_case{"clobbers_xmm13", probe_fault_clobbers_xmm13, xmm13_changed},
        fault_case{"clobbers_xmm14", probe_fault_clobbers_xmm14, xmm14_changed},
        fault_case{"clobbers_xmm15", probe_fault_clobbers_xmm15, xmm15_changed},
        fault_case{"clobbers_xmm15_high_half", probe_fault_clobbers_xmm15_high_half, xmm15_changed},
        fault_case{"writes_beyond_home_space", probe_fault_writes_beyond_home_space,
                   caller_frame_changed},
        fault_case{"returns_in_rax", probe_fault_returns_in_rax, no_result_in_xmm0, false},
        fault_case{"returns_in_st0", probe_fault_returns_in_st0,
                   no_result_in_xmm0 | x87_stack_not_empty, false},
        fault_case{"raises_sse_invalid", probe_fault_raises_sse_invalid, mxcsr_changed},
        fault_case{"raises_x87_invalid", probe_fault_raises_x87_invalid, x87_exception_raised},
        fault_case{"changes_x87_rounding", probe_fault_changes_x87_rounding,
                   x87_control_word_changed},
        fault_case{"changes_mxcsr_rounding", probe_fault_changes_mxcsr_rounding, mxcsr_changed},
        fault_case{"sets_direction_flag", probe_fault_sets_direction_flag, direction_flag_set}),
    [](const ::testing::TestParamInfo<fault_case>& info) { return std::string(info.param.name); });

// The two halves of each argument differ, so a swapped order or a slot taken
// from the wrong register hands back the wrong bits.
constexpr std::array<std::uint64_t, 2> two_args{0x400921FB54442D18, 0xC005BF0A8B145769};

TEST(probe_reference, passes_the_arguments_in_xmm0_and_xmm1_and_reports_nothing) {
    std::uint64_t first = 0;
    std::uint64_t second = 0;

    EXPECT_EQ(x64_probe(reinterpret_cast<const void*>(probe_reference_first_argument),
                        two_args.data(), 2, &first),
              0U);
    EXPECT_EQ(x64_probe(reinterpret_cast<const void*>(probe_reference_second_argument),
                        two_args.data(), 2, &second),
              0U);
    EXPECT_EQ(first, two_args[0]);
    EXPECT_EQ(second, two_args[1]);
}

// A callee that takes its double from an integer register, as a caller of
// unprototyped or variadic functions would also fill it, finds junk there.
TEST(probe_reference, passes_nothing_in_the_integer_registers) {
    std::uint64_t result = 0;
    EXPECT_EQ(x64_probe(reinterpret_cast<const void*>(probe_fault_takes_argument_from_rcx),
                        two_args.data(), 2, &result),
              0U);
    EXPECT_NE(result, two_args[0]);
    EXPECT_NE(result, two_args[1]);
}

TEST(probe_reference, calls_with_the_stack_aligned_to_16_bytes) {
    std::uint64_t stack_at_call = 0;
    EXPECT_EQ(x64_probe(reinterpret_cast<const void*>(probe_reference_stack_at_call), nullptr, 0,
                        &stack_at_call),
              0U);
    EXPECT_NE(stack_at_call, 0U);
    EXPECT_EQ(stack_at_call % 16, 0U);
}

TEST(probe_reference, lets_the_callee_use_the_home_space_and_the_volatile_registers) {
    std::uint64_t result = 0;
    EXPECT_EQ(describe_failures(x64_probe(
                  reinterpret_cast<const void*>(probe_reference_uses_home_space_and_volatiles),
                  two_args.data(), 2, &result)),
              "none");
    EXPECT_EQ(result, one_bits);
}

// The library's tests run with every exception unmasked; an x87 flag raised
// there must come back as a failure bit, not as a trap inside the probe.
TEST(probe_reference, reports_an_unmasked_x87_exception_instead_of_trapping) {
    std::uint64_t result = 0;
    unsigned failures = 0;
    {
        const testing::all_fp_exceptions_unmasked strict_host;
        failures = x64_probe(reinterpret_cast<const void*>(probe_fault_raises_x87_invalid), nullptr,
                             0, &result);
    }
    EXPECT_EQ(failures, x87_exception_raised);
}

}  // namespace
}  // namespace velmar::abi
