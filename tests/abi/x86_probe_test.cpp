// What both x86 probes check alike: the x87 control word, MXCSR and the
// direction flag, and an unmasked x87 exception reported instead of trapping.
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/abi/probe_test.h"

namespace velmar::abi {
namespace {

INSTANTIATE_TEST_SUITE_P(
    each_broken_x86_rule, probe_fault,
    ::testing::Values(
        fault_case{"changes_x87_rounding", probe_fault_changes_x87_rounding,
                   x87_control_word_changed},
        fault_case{"changes_mxcsr_rounding", probe_fault_changes_mxcsr_rounding, mxcsr_changed},
        fault_case{"sets_direction_flag", probe_fault_sets_direction_flag, direction_flag_set}),
    fault_case_name());

// The library's tests run with every exception unmasked; an x87 flag raised
// there must come back as a failure bit, not as a trap inside the probe.
TEST(probe_reference, reports_an_unmasked_x87_exception_instead_of_trapping) {
    std::uint64_t result = 0;
    unsigned failures = 0;
    {
        const host_fp_scope strict_host(host_fp::every_exception_unmasked);
        failures = probe_callee(probe_fault_raises_x87_invalid, nullptr, 0, &result);
    }
    EXPECT_EQ(describe_failures(failures), "x87_exception_raised");
}

}  // namespace
}  // namespace velmar::abi
