// The hand-written caller of this build's convention at the boundary, and the
// floating-point state around it: cdecl on 32-bit x86 and the Microsoft x64
// convention on x64, with the x87 unit and MXCSR; AAPCS64 on aarch64, with
// FPCR and FPSR. Each probe header names the rules its probe checks.
#ifndef VELMAR_TESTS_ABI_ABI_PROBE_H
#define VELMAR_TESTS_ABI_ABI_PROBE_H

#include <cstdint>

#if defined(__aarch64__)
#include "tests/abi/aarch64_host_fp.h"
#include "tests/abi/aarch64_probe.h"
#elif defined(__x86_64__)
#include "tests/abi/x64_probe.h"
#include "tests/abi/x86_host_fp.h"
#else
#include "tests/abi/cdecl_probe.h"
#include "tests/abi/x86_host_fp.h"
#endif

namespace velmar::abi {

// Calls fn with arg_count doubles given by their bits and stores the result's
// bits; returns the broken rules as a mask of probe_failure.
inline unsigned probe_call(const void* fn, const std::uint64_t* arg_bits, int arg_count,
                           std::uint64_t* result_bits) {
#if defined(__aarch64__)
    return aarch64_probe(fn, arg_bits, arg_count, result_bits);
#elif defined(__x86_64__)
    return x64_probe(fn, arg_bits, arg_count, result_bits);
#else
    return cdecl_probe(fn, arg_bits, arg_count, result_bits);
#endif
}

}  // namespace velmar::abi

#endif  // VELMAR_TESTS_ABI_ABI_PROBE_H
