// The probe must tell each way of breaking the convention from the others and
// from a sound callee; otherwise its silence about libvelmar.so proves nothing.
#include "tests/abi/aarch64_probe.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "tests/support/aarch64_fp_state.h"

namespace velmar::abi {
namespace {

constexpr std::uint64_t one_bits = 0x3FF0000000000000;
constexpr std::uint64_t untouched_result_bits = 0x7FF4BAD0BAD0BAD0;
// The faults get 1.0 as their one argument and leave it in D0 as their
// answer, so that the fault alone is reported.
constexpr std::array<std::uint64_t, 1> one_arg{one_bits};

struct fault_case {
    const char* name;
    void (*callee)();
    unsigned expected_failures;
    int arg_count = 1;

    friend void PrintTo(const fault_case& fault, std::ostream* out) { *out << fault.name; }
};

class probe_fault : public ::testing::TestWithParam<fault_case> {};

TEST_P(probe_fault, is_reported_alone_and_the_host_environment_restored) {
    const fault_case& fault = GetParam();
    const testing::fp_control_restorer restorer;
    std::uint64_t result = untouched_result_bits;
    const testing::fp_registers before = testing::read_fp_registers();

    const unsigned failures = aarch64_probe(reinterpret_cast<const void*>(fault.callee),
                                            one_arg.data(), fault.arg_count, &result);

    const testing::fp_registers after = testing::read_fp_registers();
    EXPECT_EQ(describe_failures(failures), describe_failures(fault.expected_failures));
    EXPECT_EQ(result, fault.arg_count == 0 ? untouched_result_bits : one_bits);
    EXPECT_EQ(after.fpcr, before.fpcr);
    EXPECT_EQ(after.fpsr, before.fpsr);
}

INSTANTIATE_TEST_SUITE_P(
    each_rule, probe_fault,
    ::testing::Values(
        fault_case{"removes_stack_bytes", probe_fault_removes_stack_bytes, stack_pointer_moved},
        fault_case{"clobbers_x19", probe_fault_clobbers_x19, x19_changed},
        fault_case{"clobbers_x20", probe_fault_clobbers_x20, x20_changed},
        fault_case{"clobbers_x21", probe_fault_clobbers_x21, x21_changed},
        fault_case{"clobbers_x22", probe_fault_clobbers_x22, x22_changed},
        fault_case{"clobbers_x23", probe_fault_clobbers_x23, x23_changed},
        fault_case{"clobbers_x24", probe_fault_clobbers_x24, x24_changed},
        fault_case{"clobbers_x25", probe_fault_clobbers_x25, x25_changed},
        fault_case{"clobbers_x26", probe_fault_clobbers_x26, x26_changed},
        fault_case{"clobbers_x27", probe_fault_clobbers_x27, x27_changed},
        fault_case{"clobbers_x28", probe_fault_clobbers_x28, x28_changed},
        fault_case{"clobbers_x29", probe_fault_clobbers_x29, x29_changed},
        fault_case{"clobbers_d8", probe_fault_clobbers_d8, d8_changed},
        fault_case{"clobbers_d9", probe_fault_clobbers_d9, d9_changed},
        fault_case{"clobbers_d10", probe_fault_clobbers_d10, d10_changed},
        fault_case{"clobbers_d11", probe_fault_clobbers_d11, d11_changed},
        fault_case{"clobbers_d12", probe_fault_clobbers_d12, d12_changed},
        fault_case{"clobbers_d13", probe_fault_clobbers_d13, d13_changed},
        fault_case{"clobbers_d14", probe_fault_clobbers_d14, d14_changed},
        fault_case{"clobbers_d15", probe_fault_clobbers_d15, d15_changed},
        fault_case{"writes_caller_frame", probe_fault_writes_caller_frame, caller_frame_changed},
        fault_case{"returns_in_x0", probe_fault_returns_in_x0, no_result_in_d0, 0},
        fault_case{"raises_invalid", probe_fault_raises_invalid, fpsr_changed},
        fault_case{"changes_rounding", probe_fault_changes_rounding, fpcr_changed}),
    [](const ::testing::TestParamInfo<fault_case>& info) { return std::string(info.param.name); });

// The two halves of each argument differ, so a swapped order or a slot taken
// from the wrong register hands back the wrong bits.
constexpr std::array<std::uint64_t, 2> two_args{0x400921FB54442D18, 0xC005BF0A8B145769};

TEST(probe_reference, passes_the_arguments_in_d0_and_d1_and_reports_nothing) {
    std::uint64_t first = 0;
    std::uint64_t second = 0;

    EXPECT_EQ(aarch64_probe(reinterpret_cast<const void*>(probe_reference_first_argument),
                            two_args.data(), 2, &first),
              0U);
    EXPECT_EQ(aarch64_probe(reinterpret_cast<const void*>(probe_reference_second_argument),
                            two_args.data(), 2, &second),
              0U);
    EXPECT_EQ(first, two_args[0]);
    EXPECT_EQ(second, two_args[1]);
}

// A callee that takes its double from an integer register, as a caller of a
// variadic function would pass it, finds junk there.
TEST(probe_reference, passes_nothing_in_the_integer_registers) {
    std::uint64_t result = 0;
    EXPECT_EQ(aarch64_probe(reinterpret_cast<const void*>(probe_fault_takes_argument_from_x0),
                            two_args.data(), 2, &result),
              0U);
    EXPECT_NE(result, two_args[0]);
    EXPECT_NE(result, two_args[1]);
}

TEST(probe_reference, calls_with_the_stack_aligned_to_16_bytes) {
    std::uint64_t stack_at_call = 0;
    EXPECT_EQ(aarch64_probe(reinterpret_cast<const void*>(probe_reference_stack_at_call), nullptr,
                            0, &stack_at_call),
              0U);
    EXPECT_NE(stack_at_call, 0U);
    EXPECT_EQ(stack_at_call % 16, 0U);
}

// Only the low halves of V8 to V15 are callee-saved: a probe that demanded
// more would fail sound code.
TEST(probe_reference, lets_the_callee_use_the_volatile_registers_and_its_own_frame) {
    std::uint64_t result = 0;
    EXPECT_EQ(describe_failures(
                  aarch64_probe(reinterpret_cast<const void*>(probe_reference_uses_volatiles),
                                two_args.data(), 2, &result)),
              "none");
    EXPECT_EQ(result, one_bits);
}

// A flag the host had raised is the host's: a callee that clears it has
// changed FPSR as surely as one that raises another.
TEST(probe_reference, reports_a_flag_the_callee_cleared) {
    const testing::fp_control_restorer restorer;
    constexpr std::uint64_t inexact_flag = 0x10;
    __asm__ volatile("msr fpsr, %0" : : "r"(inexact_flag));
    std::uint64_t result = 0;
    const unsigned failures = aarch64_probe(reinterpret_cast<const void*>(probe_fault_clears_flags),
                                            one_arg.data(), 1, &result);
    std::uint64_t fpsr_after = 0;
    __asm__ volatile("mrs %0, fpsr" : "=r"(fpsr_after));
    EXPECT_EQ(describe_failures(failures), "fpsr_changed");
    EXPECT_EQ(fpsr_after & testing::fpsr_exception_flags, inexact_flag) << "not put back";
}

}  // namespace
}  // namespace velmar::abi
