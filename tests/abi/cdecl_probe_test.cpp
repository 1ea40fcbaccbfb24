// Each way a 32-bit cdecl callee can break the convention, for the probe's
// own tests (the rules of the x87 control word, MXCSR and the direction flag,
// shared with x64, are in x86_probe_test.cpp).
#include "tests/abi/probe_test.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace velmar::abi {
namespace {

// What the x87 unit answers for the square root of -1, stored as a double.
constexpr std::uint64_t x87_default_nan_bits = 0xFFF8000000000000;

INSTANTIATE_TEST_SUITE_P(
    each_broken_rule, probe_fault,
    ::testing::Values(
        fault_case{"pops_arguments", probe_fault_pops_arguments, stack_pointer_moved, 2},
        fault_case{"clobbers_ebx", probe_fault_clobbers_ebx, ebx_changed},
        fault_case{"clobbers_esi", probe_fault_clobbers_esi, esi_changed},
        fault_case{"clobbers_edi", probe_fault_clobbers_edi, edi_changed},
        fault_case{"clobbers_ebp", probe_fault_clobbers_ebp, ebp_changed},
        fault_case{"returns_in_eax", probe_fault_returns_in_eax, no_result_in_st0, 0,
                   untouched_result_bits},
        fault_case{"leaves_extra_value", probe_fault_leaves_extra_value, x87_stack_not_empty},
        fault_case{"raises_x87_invalid", probe_fault_raises_x87_invalid, x87_exception_raised, 0,
                   x87_default_nan_bits}),
    fault_case_name());

}  // namespace
}  // namespace velmar::abi
