// The floating-point state around a call on x86, where a callee can reach two
// units: the x87 control word and status, and MXCSR.
#ifndef VELMAR_TESTS_ABI_X86_HOST_FP_H
#define VELMAR_TESTS_ABI_X86_HOST_FP_H

#include <cstdint>
#include <string>

#include "tests/abi/host_fp.h"
#include "tests/support/fp_state.h"

namespace velmar::abi {

using testing::fp_control_restorer;

// Both units trap on an unmasked exception.
inline constexpr bool fp_exceptions_can_trap = true;

// What a callee must leave as it found it, for messages: the x87 control word
// and MXCSR. The x87 exception flags are the probe's to clear.
inline std::string describe_fp_state() {
    const testing::fp_state state = testing::read_fp_state();
    return describe_fp_registers(
        {{"x87 control", state.x87_control, 4}, {"MXCSR", state.mxcsr, 8}});
}

// Puts the calling thread in one of the host's states for the scope's
// lifetime, and back as it was at the end.
class host_fp_scope {
  public:
    explicit host_fp_scope(host_fp host) {
        const testing::fp_state& saved = restorer_.saved();
        switch (host) {
            case host_fp::defaults:
                break;
            case host_fp::every_exception_unmasked:
                testing::set_fp_control(
                    static_cast<std::uint16_t>(saved.x87_control & ~testing::x87_exception_masks),
                    saved.mxcsr & ~testing::mxcsr_exception_masks);
                break;
            case host_fp::unusual_control: {
                // 53-bit x87 precision as some runtimes set it; flush-to-zero and
                // denormals-are-zero in MXCSR; an inexact flag left raised there.
                const auto x87 =
                    static_cast<std::uint16_t>((saved.x87_control & ~testing::x87_precision_field) |
                                               testing::x87_precision_53_bits);
                const std::uint32_t mxcsr =
                    saved.mxcsr | mxcsr_flush_to_zero | mxcsr_denormals_are_zero;
                testing::set_fp_control(
                    testing::x87_with_rounding(x87, testing::fp_rounding::toward_zero),
                    testing::mxcsr_with_rounding(mxcsr, testing::fp_rounding::toward_zero));
                raise_mxcsr_flag(mxcsr_inexact_flag);
                break;
            }
        }
    }

  private:
    static constexpr std::uint32_t mxcsr_inexact_flag = 0x0020;
    static constexpr std::uint32_t mxcsr_denormals_are_zero = 0x0040;
    static constexpr std::uint32_t mxcsr_flush_to_zero = 0x8000;

    static void raise_mxcsr_flag(std::uint32_t flag) {
        std::uint32_t mxcsr = 0;
        __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
        mxcsr |= flag;
        __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
    }

    fp_control_restorer restorer_;
};

}  // namespace velmar::abi

#endif  // VELMAR_TESTS_ABI_X86_HOST_FP_H
