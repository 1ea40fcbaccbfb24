// What the probes of the conventions that pass doubles in registers (the
// Microsoft x64 convention and AAPCS64) check alike: the stack pointer back
// where the call left it; and what they promise a callee: junk wherever an
// argument is not, a 16-byte aligned stack, and every register and byte that
// the convention gives it to use.
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/abi/probe_test.h"

namespace velmar::abi {
namespace {

INSTANTIATE_TEST_SUITE_P(each_broken_register_convention_rule, probe_fault,
                         ::testing::Values(fault_case{"removes_stack_bytes",
                                                      probe_fault_removes_stack_bytes,
                                                      stack_pointer_moved}),
                         fault_case_name());

// A callee that takes its double from an integer register, as a caller of an
// unprototyped or variadic function would also fill it, finds junk there.
TEST(probe_reference, passes_nothing_in_the_integer_registers) {
    std::uint64_t result = 0;
    EXPECT_EQ(describe_failures(probe_callee(probe_fault_takes_argument_from_integer_register,
                                             two_args.data(), 2, &result)),
              "none");
    EXPECT_NE(result, two_args[0]);
    EXPECT_NE(result, two_args[1]);
}

TEST(probe_reference, calls_with_the_stack_aligned_to_16_bytes) {
    std::uint64_t stack_at_call = 0;
    EXPECT_EQ(
        describe_failures(probe_callee(probe_reference_stack_at_call, nullptr, 0, &stack_at_call)),
        "none");
    EXPECT_NE(stack_at_call, 0U);
    EXPECT_EQ(stack_at_call % 16, 0U);
}

// Only what the convention makes callee-saved is checked (on aarch64 the low
// halves of V8 to V15 alone): a probe that demanded more would fail sound code.
TEST(probe_reference, lets_the_callee_use_the_volatile_registers_and_its_own_space) {
    std::uint64_t result = 0;
    EXPECT_EQ(describe_failures(
                  probe_callee(probe_reference_uses_volatiles, two_args.data(), 2, &result)),
              "none");
    EXPECT_EQ(result, one_bits);
}

}  // namespace
}  // namespace velmar::abi
