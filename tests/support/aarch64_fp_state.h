// The calling thread's floating-point control and status on aarch64, read and
// written directly: FPCR holds the rounding mode, the trap enables and the
// flush-to-zero and default-NaN modes for every floating-point operation,
// FPSR the cumulative exception flags.
#ifndef VELMAR_TESTS_SUPPORT_AARCH64_FP_STATE_H
#define VELMAR_TESTS_SUPPORT_AARCH64_FP_STATE_H

#include <cstdint>

namespace velmar::testing {

struct fp_registers {
    std::uint64_t fpcr;
    std::uint64_t fpsr;
};

// FPCR: the trap enables of invalid operation, division by zero, overflow,
// underflow, inexact (bits 8 to 12) and input denormal (bit 15); RMode (bits
// 22 and 23); flush-to-zero (24) and default NaN (25).
constexpr std::uint64_t fpcr_trap_enables = 0x9F00;
constexpr int fpcr_rounding_shift = 22;
constexpr std::uint64_t fpcr_flush_to_zero = std::uint64_t{1} << 24;
constexpr std::uint64_t fpcr_default_nan = std::uint64_t{1} << 25;
// FPSR: the cumulative flags of the same six exceptions.
constexpr std::uint64_t fpsr_exception_flags = 0x9F;

// RMode's encoding.
enum class fpcr_rounding : std::uint64_t { nearest = 0, up = 1, down = 2, toward_zero = 3 };

constexpr std::uint64_t fpcr_with(std::uint64_t fpcr, fpcr_rounding mode) {
    return (fpcr & ~(std::uint64_t{3} << fpcr_rounding_shift)) |
           (static_cast<std::uint64_t>(mode) << fpcr_rounding_shift);
}

inline fp_registers read_fp_registers() {
    fp_registers state{};
    __asm__ volatile(
        "mrs %0, fpcr\n\t"
        "mrs %1, fpsr"
        : "=r"(state.fpcr), "=r"(state.fpsr));
    return state;
}

// Clears the exception flags, then sets the control. Trap enables that the
// processor does not implement read back as zero (most cores, and qemu-user,
// never trap).
inline void set_fp_control(std::uint64_t fpcr) {
    const std::uint64_t no_flags = 0;
    __asm__ volatile(
        "msr fpsr, %0\n\t"
        "msr fpcr, %1"
        :
        : "r"(no_flags), "r"(fpcr));
}

// Saves the calling thread's FPCR at construction and puts it back, flags
// cleared, at destruction.
class fp_control_restorer {
  public:
    fp_control_restorer() : saved_(read_fp_registers()) {}
    ~fp_control_restorer() { set_fp_control(saved_.fpcr); }
    fp_control_restorer(const fp_control_restorer&) = delete;
    fp_control_restorer& operator=(const fp_control_restorer&) = delete;
    fp_control_restorer(fp_control_restorer&&) = delete;
    fp_control_restorer& operator=(fp_control_restorer&&) = delete;

    [[nodiscard]] const fp_registers& saved() const { return saved_; }

  private:
    fp_registers saved_;
};

}  // namespace velmar::testing

#endif  // VELMAR_TESTS_SUPPORT_AARCH64_FP_STATE_H
