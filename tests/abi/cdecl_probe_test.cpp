// The probe must tell each way of breaking the convention from the others and
// from a sound callee; otherwise its silence about Velmar.dll proves nothing.
#include "tests/abi/cdecl_probe.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "tests/support/fp_state.h"

namespace velmar::abi {
namespace {

constexpr std::uint64_t one_bits = 0x3FF0000000000000;

struct fault_case {
    const char* name;
    void (*callee)();
    int arg_count;
    unsigned expected_failures;

    friend void PrintTo(const fault_case& fault, std::ostream* out) { *out << fault.name; }
};

class probe_fault : public ::testing::TestWithParam<fault_case> {};

TEST_P(probe_fault, is_reported_alone_and_the_host_environment_restored) {
    const fault_case& fault = GetParam();
    const std::array<std::uint64_t, 2> args{one_bits, one_bits};
    std::uint64_t result = 0;
    const testing::fp_state before = testing::read_fp_state();

    const unsigned failures = cdecl_probe(reinterpret_cast<const void*>(fault.callee), args.data(),
                                          fault.arg_count, &result);

    const testing::fp_state after = testing::read_fp_state();
    EXPECT_EQ(failures, fault.expected_failures);
    EXPECT_EQ(after.x87_control, before.x87_control);
    EXPECT_EQ(after.mxcsr, before.mxcsr);
}

INSTANTIATE_TEST_SUITE_P(
    each_broken_rule, probe_fault,
    ::testing::Values(
        fault_case{"pops_arguments", probe_fault_pops_arguments, 2, stack_pointer_moved},
        fault_case{"clobbers_ebx", probe_fault_clobbers_ebx, 0, ebx_changed},
        fault_case{"clobbers_esi", probe_fault_clobbers_esi, 0, esi_changed},
        fault_case{"clobbers_edi", probe_fault_clobbers_edi, 0, edi_changed},
        fault_case{"clobbers_ebp", probe_fault_clobbers_ebp, 0, ebp_changed},
        fault_case{"returns_in_eax", probe_fault_returns_in_eax, 0, no_result_in_st0},
        fault_case{"leaves_extra_value", probe_fault_leaves_extra_value, 0, x87_stack_not_empty},
        fault_case{"raises_invalid", probe_fault_raises_invalid, 0, x87_exception_raised},
        fault_case{"changes_x87_rounding", probe_fault_changes_x87_rounding, 0,
                   x87_control_word_changed},
        fault_case{"changes_mxcsr_rounding", probe_fault_changes_mxcsr_rounding, 0, mxcsr_changed},
        fault_case{"sets_direction_flag", probe_fault_sets_direction_flag, 0, direction_flag_set}),
    [](const ::testing::TestParamInfo<fault_case>& info) { return std::string(info.param.name); });

// Both words of both arguments differ, so a swapped order, a swapped pair of
// words or an off-by-one slot all hand back the wrong bits.
TEST(probe_reference, places_the_first_argument_lowest_and_reports_nothing) {
    const std::array<std::uint64_t, 2> args{0x400921FB54442D18, 0xC005BF0A8B145769};
    std::uint64_t first = 0;
    std::uint64_t second = 0;

    EXPECT_EQ(cdecl_probe(reinterpret_cast<const void*>(probe_reference_first_argument),
                          args.data(), 2, &first),
              0U);
    EXPECT_EQ(cdecl_probe(reinterpret_cast<const void*>(probe_reference_second_argument),
                          args.data(), 2, &second),
              0U);
    EXPECT_EQ(first, args[0]);
    EXPECT_EQ(second, args[1]);
}

// The library's tests run with every exception unmasked; a flag raised there
// must come back as a failure bit, not as a trap inside the probe.
TEST(probe_reference, reports_an_unmasked_exception_instead_of_trapping) {
    std::uint64_t result = 0;
    unsigned failures = 0;
    {
        const testing::all_fp_exceptions_unmasked strict_host;
        failures = cdecl_probe(reinterpret_cast<const void*>(probe_fault_raises_invalid), nullptr,
                               0, &result);
    }
    EXPECT_EQ(failures, x87_exception_raised);
}

}  // namespace
}  // namespace velmar::abi
