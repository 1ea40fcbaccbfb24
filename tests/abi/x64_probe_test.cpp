// Each way a Microsoft x64 callee can break the convention, for the probe's
// own tests (the rules it shares with the 32-bit probe or with aarch64's are
// in x86_probe_test.cpp and register_probe_test.cpp).
#include "tests/abi/probe_test.h"

#include <gtest/gtest.h>

namespace velmar::abi {
namespace {

// Rows are matched against the whole failure mask, so a callee that trips a second check fails its
// row too. Omitted fields mean no arguments and an answer of 1.0. The two wrong-register returns
// spell out the 0 only to reach the last field: with no arguments loaded, an untouched XMM0 is
// detectable, and the probe then leaves the result at untouched_result_bits. Returning in ST0 also
// leaves a value on the x87 stack, hence two bits, 0x0100000 | 0x0200000 = 0x0300000. The
// high-half row shares xmm15_changed with the full clobber, proving that the upper 64 bits are
// compared as well. Row names become test names, so keep them unique, using only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    each_broken_rule, probe_fault,
    ::testing::Values(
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
        fault_case{"returns_in_rax", probe_fault_returns_in_rax, no_result_in_xmm0, 0,
                   untouched_result_bits},
        fault_case{"returns_in_st0", probe_fault_returns_in_st0,
                   no_result_in_xmm0 | x87_stack_not_empty, 0, untouched_result_bits},
        fault_case{"raises_sse_invalid", probe_fault_raises_sse_invalid, mxcsr_changed},
        fault_case{"raises_x87_invalid", probe_fault_raises_x87_invalid, x87_exception_raised}),
    fault_case_name());

}  // namespace
}  // namespace velmar::abi
