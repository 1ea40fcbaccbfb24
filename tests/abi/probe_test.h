// The probe's own tests, shared by every architecture: a table of callees
// that each break one rule, filled by each architecture with its own rows
// (<probe>_test.cpp) and by the conventions that share a rule with theirs
// (x86_probe_test.cpp, register_probe_test.cpp).
#ifndef VELMAR_TESTS_ABI_PROBE_TEST_H
#define VELMAR_TESTS_ABI_PROBE_TEST_H

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

#include "tests/abi/abi_probe.h"

namespace velmar::abi {

constexpr std::uint64_t one_bits = 0x3FF0000000000000;
// What the result holds when the probe stored none; neither the probe nor any
// callee produces this NaN.
constexpr std::uint64_t untouched_result_bits = 0x7FF4BAD0BAD0BAD0;
// The two halves of each differ, and so do the two, so a swapped order, a
// swapped pair of words or a slot taken from the wrong place hands back the
// wrong bits.
constexpr std::array<std::uint64_t, 2> two_args{0x400921FB54442D18, 0xC005BF0A8B145769};

// Probes a callee of the test program's own.
inline unsigned probe_callee(void (*callee)(), const std::uint64_t* arg_bits, int arg_count,
                             std::uint64_t* result_bits) {
    return probe_call(reinterpret_cast<const void*>(callee), arg_bits, arg_count, result_bits);
}

struct fault_case {
    const char* name;
    void (*callee)();
    unsigned expected_failures;
    int arg_count = probe_fault_arg_count;  // each 1.0
    // Faults answer 1.0 unless their fault is about the answer.
    std::uint64_t expected_result = one_bits;

    friend void PrintTo(const fault_case& fault, std::ostream* out) { *out << fault.name; }
};

class probe_fault : public ::testing::TestWithParam<fault_case> {};

struct fault_case_name {
    std::string operator()(const ::testing::TestParamInfo<fault_case>& info) const {
        return info.param.name;
    }
};

}  // namespace velmar::abi

#endif  // VELMAR_TESTS_ABI_PROBE_TEST_H
