// The hand-written caller of this build's convention at the boundary: cdecl
// on 32-bit x86, the Microsoft x64 convention on x64.
#ifndef VELMAR_TESTS_ABI_ABI_PROBE_H
#define VELMAR_TESTS_ABI_ABI_PROBE_H

#include <cstdint>

#if defined(__x86_64__)
#include "tests/abi/x64_probe.h"
#else
#include "tests/abi/cdecl_probe.h"
#endif

namespace velmar::abi {

// Calls fn with arg_count doubles given by their bits and stores the result's
// bits; returns the broken rules as a mask of probe_failure.
inline unsigned probe_call(const void* fn, const std::uint64_t* arg_bits, int arg_count,
                           std::uint64_t* result_bits) {
#if defined(__x86_64__)
    return x64_probe(fn, arg_bits, arg_count, result_bits);
#else
    return cdecl_probe(fn, arg_bits, arg_count, result_bits);
#endif
}

}  // namespace velmar::abi

#endif  // VELMAR_TESTS_ABI_ABI_PROBE_H
