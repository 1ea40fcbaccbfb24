// The calling thread's floating-point control and status on x86, read and
// written directly: the C runtime's own functions each reach only one of the
// two units, and a host sets both.
#ifndef VELMAR_TESTS_SUPPORT_FP_STATE_H
#define VELMAR_TESTS_SUPPORT_FP_STATE_H

#include <cstddef>
#include <cstdint>

namespace velmar::testing {

struct fp_state {
    std::uint16_t x87_control;
    std::uint16_t x87_status;
    std::uint32_t mxcsr;
};

// Hand-written callers store into this layout.
static_assert(offsetof(fp_state, x87_control) == 0);
static_assert(offsetof(fp_state, x87_status) == 2);
static_assert(offsetof(fp_state, mxcsr) == 4);

constexpr std::uint16_t x87_exception_masks = 0x003F;
constexpr std::uint16_t x87_invalid_mask = 0x0001;
constexpr std::uint16_t x87_zero_divide_mask = 0x0004;
constexpr std::uint16_t x87_overflow_mask = 0x0008;
constexpr std::uint16_t x87_precision_field = 0x0300;
constexpr std::uint16_t x87_precision_53_bits = 0x0200;
constexpr std::uint16_t x87_rounding_field = 0x0C00;
constexpr int x87_rounding_shift = 10;
// x87 status word: the six exception flags, stack fault and error summary.
constexpr std::uint16_t x87_status_flags = 0x00FF;
constexpr std::uint32_t mxcsr_exception_flags = 0x003F;
constexpr std::uint32_t mxcsr_exception_masks = 0x1F80;
constexpr std::uint32_t mxcsr_rounding_field = 0x6000;
constexpr int mxcsr_rounding_shift = 13;

// Rounding modes in the encoding both units share.
enum class fp_rounding : std::uint16_t { nearest = 0, down = 1, up = 2, toward_zero = 3 };

constexpr std::uint16_t x87_with_rounding(std::uint16_t control, fp_rounding mode) {
    return static_cast<std::uint16_t>((control & ~x87_rounding_field) |
                                      (static_cast<std::uint16_t>(mode) << x87_rounding_shift));
}

constexpr std::uint32_t mxcsr_with_rounding(std::uint32_t mxcsr, fp_rounding mode) {
    return (mxcsr & ~mxcsr_rounding_field) |
           (static_cast<std::uint32_t>(mode) << mxcsr_rounding_shift);
}

inline fp_state read_fp_state() {
    fp_state state{};
    __asm__ volatile(
        "fnstcw %0\n\t"
        "fnstsw %1\n\t"
        "stmxcsr %2"
        : "=m"(state.x87_control), "=m"(state.x87_status), "=m"(state.mxcsr));
    return state;
}

// Clears both units' exception flags first: a flag left set while its
// exception is unmasked would trap at the next floating-point instruction.
inline void set_fp_control(std::uint16_t x87_control, std::uint32_t mxcsr) {
    const std::uint32_t mxcsr_clear = mxcsr & ~mxcsr_exception_flags;
    __asm__ volatile(
        "fnclex\n\t"
        "fldcw %0\n\t"
        "ldmxcsr %1"
        :
        : "m"(x87_control), "m"(mxcsr_clear));
}

// Saves the calling thread's floating-point control at construction and puts
// it back, flags cleared, at destruction.
class fp_control_restorer {
  public:
    fp_control_restorer() : saved_(read_fp_state()) {}
    ~fp_control_restorer() { set_fp_control(saved_.x87_control, saved_.mxcsr); }
    fp_control_restorer(const fp_control_restorer&) = delete;
    fp_control_restorer& operator=(const fp_control_restorer&) = delete;
    fp_control_restorer(fp_control_restorer&&) = delete;
    fp_control_restorer& operator=(fp_control_restorer&&) = delete;

    [[nodiscard]] const fp_state& saved() const { return saved_; }

  private:
    fp_state saved_;
};

// Every x87 and SSE exception unmasked for the scope's lifetime, as the
// strictest host runs; the control before is restored at the end.
class all_fp_exceptions_unmasked {
  public:
    all_fp_exceptions_unmasked() {
        const fp_state& saved = restorer_.saved();
        set_fp_control(static_cast<std::uint16_t>(saved.x87_control & ~x87_exception_masks),
                       saved.mxcsr & ~mxcsr_exception_masks);
    }

  private:
    fp_control_restorer restorer_;
};

}  // namespace velmar::testing

#endif  // VELMAR_TESTS_SUPPORT_FP_STATE_H
