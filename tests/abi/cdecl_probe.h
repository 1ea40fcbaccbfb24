// The hand-written cdecl caller of cdecl_probe.S, and the deliberately faulty
// callees that show it can tell a broken convention from a sound one.
#ifndef VELMAR_TESTS_ABI_CDECL_PROBE_H
#define VELMAR_TESTS_ABI_CDECL_PROBE_H

#include <array>
#include <cstdint>
#include <string>

#include "tests/abi/probe_report.h"

namespace velmar::abi {

// What cdecl_probe returns, one bit per broken rule; the values are repeated
// in cdecl_probe.S, and the probe's own tests pin each one to its fault.
enum probe_failure : unsigned {
    stack_pointer_moved = 0x001,  // the callee removed (or left) stack bytes
    ebx_changed = 0x002,          // callee-saved registers
    esi_changed = 0x004,
    edi_changed = 0x008,
    ebp_changed = 0x010,
    no_result_in_st0 = 0x020,      // the x87 stack was empty on return
    x87_stack_not_empty = 0x040,   // something beside the result was left on it
    x87_exception_raised = 0x080,  // a new x87 exception flag was set
    x87_control_word_changed = 0x100,
    mxcsr_changed = 0x200,  // SSE rounding, masks or exception flags
    direction_flag_set = 0x400,
};

inline constexpr std::array<probe_failure_name, 11> probe_failure_names{{
    {stack_pointer_moved, "stack_pointer_moved"},
    {ebx_changed, "ebx_changed"},
    {esi_changed, "esi_changed"},
    {edi_changed, "edi_changed"},
    {ebp_changed, "ebp_changed"},
    {no_result_in_st0, "no_result_in_st0"},
    {x87_stack_not_empty, "x87_stack_not_empty"},
    {x87_exception_raised, "x87_exception_raised"},
    {x87_control_word_changed, "x87_control_word_changed"},
    {mxcsr_changed, "mxcsr_changed"},
    {direction_flag_set, "direction_flag_set"},
}};

inline std::string describe_failures(unsigned failures) {
    return describe_probe_failures(failures, probe_failure_names);
}

// How many doubles the faulty callees below take, all but the one that pops
// its arguments.
inline constexpr int probe_fault_arg_count = 0;

}  // namespace velmar::abi

extern "C" {

// Calls fn the way a 32-bit Windows host calls a cdecl function returning a
// double: pushes arg_count 8-byte arguments taken bit for bit from arg_bits,
// then stores the returned ST0 into *result_bits (left alone when ST0 was
// empty). Returns a mask of velmar::abi::probe_failure, 0 when every check
// held. Not reentrant. Leaves the x87 exception flags clear.
unsigned cdecl_probe(const void* fn, const std::uint64_t* arg_bits, int arg_count,
                     std::uint64_t* result_bits);

// Each breaks one rule, as its name says; all but the first take no arguments,
// the first takes two doubles and pops them.
void probe_fault_pops_arguments();
void probe_fault_clobbers_ebx();
void probe_fault_clobbers_esi();
void probe_fault_clobbers_edi();
void probe_fault_clobbers_ebp();
void probe_fault_returns_in_eax();
void probe_fault_leaves_extra_value();
void probe_fault_raises_x87_invalid();
void probe_fault_changes_x87_rounding();
void probe_fault_changes_mxcsr_rounding();
void probe_fault_sets_direction_flag();

// Sound callees of two double arguments returning the first or the second.
void probe_reference_first_argument();
void probe_reference_second_argument();
}

#endif  // VELMAR_TESTS_ABI_CDECL_PROBE_H
