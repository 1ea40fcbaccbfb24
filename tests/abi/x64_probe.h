// The hand-written Microsoft x64 caller of x64_probe.S, and the deliberately
// faulty callees that show it can tell a broken convention from a sound one.
#ifndef VELMAR_TESTS_ABI_X64_PROBE_H
#define VELMAR_TESTS_ABI_X64_PROBE_H

#include <array>
#include <cstdint>
#include <string>

#include "tests/abi/probe_report.h"

namespace velmar::abi {

// What x64_probe returns, one bit per broken rule; the values are repeated in
// x64_probe.S, and the probe's own tests pin each one to its fault.
enum probe_failure : unsigned {
    stack_pointer_moved = 0x0000001,  // RSP not where the call left it
    rbx_changed = 0x0000002,          // nonvolatile general registers
    rbp_changed = 0x0000004,
    rdi_changed = 0x0000008,
    rsi_changed = 0x0000010,
    r12_changed = 0x0000020,
    r13_changed = 0x0000040,
    r14_changed = 0x0000080,
    r15_changed = 0x0000100,
    xmm6_changed = 0x0000200,  // nonvolatile XMM registers, all 128 bits
    xmm7_changed = 0x0000400,
    xmm8_changed = 0x0000800,
    xmm9_changed = 0x0001000,
    xmm10_changed = 0x0002000,
    xmm11_changed = 0x0004000,
    xmm12_changed = 0x0008000,
    xmm13_changed = 0x0010000,
    xmm14_changed = 0x0020000,
    xmm15_changed = 0x0040000,
    caller_frame_changed = 0x0080000,  // written above the 32-byte home space
    no_result_in_xmm0 = 0x0100000,     // XMM0 untouched by a call without arguments
    x87_stack_not_empty = 0x0200000,
    x87_exception_raised = 0x0400000,  // a new x87 exception flag was set
    x87_control_word_changed = 0x0800000,
    mxcsr_changed = 0x1000000,  // SSE rounding, masks or exception flags
    direction_flag_set = 0x2000000,
};

inline constexpr std::array<probe_failure_name, 26> probe_failure_names{{
    {stack_pointer_moved, "stack_pointer_moved"},
    {rbx_changed, "rbx_changed"},
    {rbp_changed, "rbp_changed"},
    {rdi_changed, "rdi_changed"},
    {rsi_changed, "rsi_changed"},
    {r12_changed, "r12_changed"},
    {r13_changed, "r13_changed"},
    {r14_changed, "r14_changed"},
    {r15_changed, "r15_changed"},
    {xmm6_changed, "xmm6_changed"},
    {xmm7_changed, "xmm7_changed"},
    {xmm8_changed, "xmm8_changed"},
    {xmm9_changed, "xmm9_changed"},
    {xmm10_changed, "xmm10_changed"},
    {xmm11_changed, "xmm11_changed"},
    {xmm12_changed, "xmm12_changed"},
    {xmm13_changed, "xmm13_changed"},
    {xmm14_changed, "xmm14_changed"},
    {xmm15_changed, "xmm15_changed"},
    {caller_frame_changed, "caller_frame_changed"},
    {no_result_in_xmm0, "no_result_in_xmm0"},
    {x87_stack_not_empty, "x87_stack_not_empty"},
    {x87_exception_raised, "x87_exception_raised"},
    {x87_control_word_changed, "x87_control_word_changed"},
    {mxcsr_changed, "mxcsr_changed"},
    {direction_flag_set, "direction_flag_set"},
}};

inline std::string describe_failures(unsigned failures) {
    return describe_probe_failures(failures, probe_failure_names);
}

// How many doubles the faulty callees below take.
inline constexpr int probe_fault_arg_count = 0;

}  // namespace velmar::abi

extern "C" {

// Calls fn the way a 64-bit Windows host calls a function of up to two
// doubles returning a double: arg_count arguments moved bit for bit from
// arg_bits into XMM0 and XMM1, then the returned XMM0 stored into
// *result_bits (left alone when a call without arguments left XMM0 as the
// probe set it). Returns a mask of velmar::abi::probe_failure, 0 when every
// check held. Not reentrant. Leaves the x87 exception flags clear.
unsigned x64_probe(const void* fn, const std::uint64_t* arg_bits, int arg_count,
                   std::uint64_t* result_bits);

// Each breaks one rule, as its name says.
void probe_fault_removes_stack_bytes();
void probe_fault_clobbers_rbx();
void probe_fault_clobbers_rbp();
void probe_fault_clobbers_rdi();
void probe_fault_clobbers_rsi();
void probe_fault_clobbers_r12();
void probe_fault_clobbers_r13();
void probe_fault_clobbers_r14();
void probe_fault_clobbers_r15();
void probe_fault_clobbers_xmm6();
void probe_fault_clobbers_xmm7();
void probe_fault_clobbers_xmm8();
void probe_fault_clobbers_xmm9();
void probe_fault_clobbers_xmm10();
void probe_fault_clobbers_xmm11();
void probe_fault_clobbers_xmm12();
void probe_fault_clobbers_xmm13();
void probe_fault_clobbers_xmm14();
void probe_fault_clobbers_xmm15();
void probe_fault_clobbers_xmm15_high_half();
void probe_fault_writes_beyond_home_space();
void probe_fault_returns_in_rax();
void probe_fault_returns_in_st0();
void probe_fault_raises_sse_invalid();
void probe_fault_raises_x87_invalid();
void probe_fault_changes_x87_rounding();
void probe_fault_changes_mxcsr_rounding();
void probe_fault_sets_direction_flag();
// Takes two doubles but answers with the bits of RCX.
void probe_fault_takes_argument_from_integer_register();

// Sound callees: of two doubles returning the first or the second; returning
// RSP at the call as the result's bits; writing all of the home space and
// every volatile register before returning 1.0.
void probe_reference_first_argument();
void probe_reference_second_argument();
void probe_reference_stack_at_call();
void probe_reference_uses_volatiles();
}

#endif  // VELMAR_TESTS_ABI_X64_PROBE_H
