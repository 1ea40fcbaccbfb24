// Each way an AAPCS64 callee can break the convention, for the probe's own
// tests (the stack pointer's rule, shared with x64, is in
// register_probe_test.cpp), and the one rule of FPSR only aarch64 hosts meet:
// a flag cleared.
#include "tests/abi/probe_test.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace velmar::abi {
namespace {

INSTANTIATE_TEST_SUITE_P(
    each_broken_rule, probe_fault,
    ::testing::Values(fault_case{"clobbers_x19", probe_fault_clobbers_x19, x19_changed},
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
                      fault_case{"clobbers_x18", probe_fault_clobbers_x18, x18_changed},
                      fault_case{"writes_caller_frame", probe_fault_writes_caller_frame,
                                 caller_frame_changed},
                      fault_case{"returns_in_x0", probe_fault_returns_in_x0, no_result_in_d0, 0,
                                 untouched_result_bits},
                      fault_case{"raises_invalid", probe_fault_raises_invalid, fpsr_changed},
                      fault_case{"changes_rounding", probe_fault_changes_rounding, fpcr_changed}),
    fault_case_name());

// A flag the host had raised is the host's: a callee that clears it has
// changed FPSR as surely as one that raises another.
TEST(probe_reference, reports_a_flag_the_callee_cleared) {
    const fp_control_restorer restorer;
    raise_fpsr_flags(fpsr_inexact_flag);
    const std::array<std::uint64_t, 1> args{one_bits};
    std::uint64_t result = 0;
    const unsigned failures = probe_callee(probe_fault_clears_flags, args.data(), 1, &result);
    const std::uint64_t fpsr_after = testing::read_fp_registers().fpsr;
    EXPECT_EQ(describe_failures(failures), "fpsr_changed");
    EXPECT_EQ(fpsr_after & testing::fpsr_exception_flags, fpsr_inexact_flag) << "not put back";
}

}  // namespace
}  // namespace velmar::abi
