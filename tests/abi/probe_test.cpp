// The probe must tell each way of breaking the convention from the others and
// from a sound callee; otherwise its silence about the library proves nothing.
#include "tests/abi/probe_test.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace velmar::abi {
namespace {

TEST_P(probe_fault, is_reported_alone_and_the_host_environment_restored) {
    const fault_case& fault = GetParam();
    const fp_control_restorer restorer;
    const std::array<std::uint64_t, 2> args{one_bits, one_bits};
    std::uint64_t result = untouched_result_bits;
    const std::string before = describe_fp_state();

    const unsigned failures = probe_callee(fault.callee, args.data(), fault.arg_count, &result);

    EXPECT_EQ(describe_fp_state(), before);
    EXPECT_EQ(describe_failures(failures), describe_failures(fault.expected_failures));
    EXPECT_EQ(result, fault.expected_result);
}

TEST(probe_reference, passes_each_argument_in_its_own_place_and_reports_nothing) {
    std::uint64_t first = 0;
    std::uint64_t second = 0;

    EXPECT_EQ(
        describe_failures(probe_callee(probe_reference_first_argument, two_args.data(), 2, &first)),
        "none");
    EXPECT_EQ(describe_failures(
                  probe_callee(probe_reference_second_argument, two_args.data(), 2, &second)),
              "none");
    EXPECT_EQ(first, two_args[0]);
    EXPECT_EQ(second, two_args[1]);
}

}  // namespace
}  // namespace velmar::abi
