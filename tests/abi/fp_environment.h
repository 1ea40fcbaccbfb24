// The calling thread's floating-point environment as a host sets it: the x87
// control word and the SSE MXCSR, read and written directly because the C
// runtime's own functions touch only one of the two units.
#ifndef VELMAR_TESTS_ABI_FP_ENVIRONMENT_H
#define VELMAR_TESTS_ABI_FP_ENVIRONMENT_H

#include <cstdint>

namespace velmar::abi {

struct fp_environment {
    std::uint16_t x87_control;
    std::uint32_t mxcsr;
};

inline fp_environment read_fp_environment() {
    fp_environment environment{};
    __asm__ volatile("fnstcw %0" : "=m"(environment.x87_control));
    __asm__ volatile("stmxcsr %0" : "=m"(environment.mxcsr));
    return environment;
}

// Clears the exception flags of both units first: a flag left set while its
// exception is unmasked would trap at the next x87 instruction.
inline void write_fp_environment(const fp_environment& environment) {
    __asm__ volatile("fnclex");
    constexpr std::uint32_t sse_exception_flags = 0x3F;
    const std::uint32_t mxcsr = environment.mxcsr & ~sse_exception_flags;
    __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
    __asm__ volatile("fldcw %0" : : "m"(environment.x87_control));
}

// Every x87 and SSE exception unmasked for the scope's lifetime, as the
// strictest host runs; the environment before is restored at the end.
class all_fp_exceptions_unmasked {
  public:
    all_fp_exceptions_unmasked() : saved_(read_fp_environment()) {
        constexpr std::uint16_t x87_masks = 0x3F;
        constexpr std::uint32_t sse_masks = 0x1F80;
        write_fp_environment({static_cast<std::uint16_t>(saved_.x87_control & ~x87_masks),
                              saved_.mxcsr & ~sse_masks});
    }
    ~all_fp_exceptions_unmasked() { write_fp_environment(saved_); }
    all_fp_exceptions_unmasked(const all_fp_exceptions_unmasked&) = delete;
    all_fp_exceptions_unmasked& operator=(const all_fp_exceptions_unmasked&) = delete;
    all_fp_exceptions_unmasked(all_fp_exceptions_unmasked&&) = delete;
    all_fp_exceptions_unmasked& operator=(all_fp_exceptions_unmasked&&) = delete;

  private:
    fp_environment saved_;
};

}  // namespace velmar::abi

#endif  // VELMAR_TESTS_ABI_FP_ENVIRONMENT_H
