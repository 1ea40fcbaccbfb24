// The hand-written AAPCS64 caller of aarch64_probe.S, and the deliberately
// faulty callees that show it can tell a broken convention from a sound one.
#ifndef VELMAR_TESTS_ABI_AARCH64_PROBE_H
#define VELMAR_TESTS_ABI_AARCH64_PROBE_H

#include <array>
#include <cstdint>
#include <string>

#include "tests/abi/probe_report.h"

namespace velmar::abi {

// What aarch64_probe returns, one bit per broken rule; the values are
// repeated in aarch64_probe.S, and the probe's own tests pin each one to its
// fault.
enum probe_failure : unsigned {
    stack_pointer_moved = 0x0000001,  // SP not where the call left it
    x19_changed = 0x0000002,          // callee-saved general registers
    x20_changed = 0x0000004,
    x21_changed = 0x0000008,
    x22_changed = 0x0000010,
    x23_changed = 0x0000020,
    x24_changed = 0x0000040,
    x25_changed = 0x0000080,
    x26_changed = 0x0000100,
    x27_changed = 0x0000200,
    x28_changed = 0x0000400,
    x29_changed = 0x0000800,  // the frame pointer
    d8_changed = 0x0001000,   // callee-saved low halves of V8 to V15
    d9_changed = 0x0002000,
    d10_changed = 0x0004000,
    d11_changed = 0x0008000,
    d12_changed = 0x0010000,
    d13_changed = 0x0020000,
    d14_changed = 0x0040000,
    d15_changed = 0x0080000,
    caller_frame_changed = 0x0100000,  // written at or above SP at the call
    no_result_in_d0 = 0x0200000,       // D0 untouched by a call without arguments
    fpcr_changed = 0x0400000,          // rounding, traps, flush-to-zero, default NaN
    fpsr_changed = 0x0800000,          // an exception flag raised or cleared
    x18_changed = 0x1000000,           // the platform register
};

inline constexpr std::array<probe_failure_name, 25> probe_failure_names{{
    {stack_pointer_moved, "stack_pointer_moved"},
    {x19_changed, "x19_changed"},
    {x20_changed, "x20_changed"},
    {x21_changed, "x21_changed"},
    {x22_changed, "x22_changed"},
    {x23_changed, "x23_changed"},
    {x24_changed, "x24_changed"},
    {x25_changed, "x25_changed"},
    {x26_changed, "x26_changed"},
    {x27_changed, "x27_changed"},
    {x28_changed, "x28_changed"},
    {x29_changed, "x29_changed"},
    {d8_changed, "d8_changed"},
    {d9_changed, "d9_changed"},
    {d10_changed, "d10_changed"},
    {d11_changed, "d11_changed"},
    {d12_changed, "d12_changed"},
    {d13_changed, "d13_changed"},
    {d14_changed, "d14_changed"},
    {d15_changed, "d15_changed"},
    {caller_frame_changed, "caller_frame_changed"},
    {no_result_in_d0, "no_result_in_d0"},
    {fpcr_changed, "fpcr_changed"},
    {fpsr_changed, "fpsr_changed"},
    {x18_changed, "x18_changed"},
}};

inline std::string describe_failures(unsigned failures) {
    return describe_probe_failures(failures, probe_failure_names);
}

// How many doubles the faulty callees below take: 1.0 as their one argument,
// left in D0 as their answer (all but the one that answers in X0).
inline constexpr int probe_fault_arg_count = 1;

}  // namespace velmar::abi

extern "C" {

// Calls fn the way an aarch64 host (Linux or Windows) calls a function of up to two
// doubles returning a double: arg_count arguments loaded bit for bit from
// arg_bits into D0 and D1, then the returned D0 stored into *result_bits
// (left alone when a call without arguments left D0 as the probe set it).
// Returns a mask of velmar::abi::probe_failure, 0 when every check held. Not
// reentrant. Puts back FPCR and FPSR when the callee changed them.
unsigned aarch64_probe(const void* fn, const std::uint64_t* arg_bits, int arg_count,
                       std::uint64_t* result_bits);

// Each breaks one rule, as its name says.
void probe_fault_removes_stack_bytes();
void probe_fault_clobbers_x19();
void probe_fault_clobbers_x20();
void probe_fault_clobbers_x21();
void probe_fault_clobbers_x22();
void probe_fault_clobbers_x23();
void probe_fault_clobbers_x24();
void probe_fault_clobbers_x25();
void probe_fault_clobbers_x26();
void probe_fault_clobbers_x27();
void probe_fault_clobbers_x28();
void probe_fault_clobbers_x29();
void probe_fault_clobbers_d8();
void probe_fault_clobbers_d9();
void probe_fault_clobbers_d10();
void probe_fault_clobbers_d11();
void probe_fault_clobbers_d12();
void probe_fault_clobbers_d13();
void probe_fault_clobbers_d14();
void probe_fault_clobbers_d15();
void probe_fault_clobbers_x18();
void probe_fault_writes_caller_frame();
void probe_fault_returns_in_x0();
void probe_fault_raises_invalid();
void probe_fault_changes_rounding();
void probe_fault_clears_flags();
// Takes two doubles but answers with the bits of X0.
void probe_fault_takes_argument_from_integer_register();

// Sound callees: of two doubles returning the first or the second; returning
// SP at the call as the result's bits; changing every register and the part
// of registers a callee may change before returning 1.0.
void probe_reference_first_argument();
void probe_reference_second_argument();
void probe_reference_stack_at_call();
void probe_reference_uses_volatiles();
}

#endif  // VELMAR_TESTS_ABI_AARCH64_PROBE_H
