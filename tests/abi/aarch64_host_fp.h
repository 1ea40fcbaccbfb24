// The floating-point state around a call on aarch64: FPCR's controls and
// FPSR's cumulative exception flags.
#ifndef VELMAR_TESTS_ABI_AARCH64_HOST_FP_H
#define VELMAR_TESTS_ABI_AARCH64_HOST_FP_H

#include <cstdint>
#include <string>

#include "tests/abi/host_fp.h"
#include "tests/support/aarch64_fp_state.h"

namespace velmar::abi {

using testing::fp_control_restorer;

// FPCR's trap enables are optional, and qemu-user and most cores implement
// none: they read back as zero, so no host can unmask an exception.
inline constexpr bool fp_exceptions_can_trap = false;

inline constexpr std::uint64_t fpsr_inexact_flag = 0x10;

inline void raise_fpsr_flags(std::uint64_t flags) {
    __asm__ volatile("msr fpsr, %0" : : "r"(flags));
}

// What a callee must leave as it found it, for messages: FPCR and FPSR.
inline std::string describe_fp_state() {
    const testing::fp_registers state = testing::read_fp_registers();
    return describe_fp_registers({{"FPCR", state.fpcr, 8}, {"FPSR", state.fpsr, 8}});
}

// Puts the calling thread in one of the host's states for the scope's
// lifetime, and back as it was at the end.
class host_fp_scope {
  public:
    explicit host_fp_scope(host_fp host) {
        const std::uint64_t fpcr = restorer_.saved().fpcr;
        switch (host) {
            case host_fp::defaults:
                break;
            case host_fp::every_exception_unmasked:
                testing::set_fp_control(fpcr | testing::fpcr_trap_enables);
                break;
            case host_fp::unusual_control:
                // Flush-to-zero and default NaNs, and an inexact flag left raised.
                testing::set_fp_control(testing::fpcr_with(
                    fpcr | testing::fpcr_flush_to_zero | testing::fpcr_default_nan,
                    testing::fpcr_rounding::toward_zero));
                raise_fpsr_flags(fpsr_inexact_flag);
                break;
        }
    }

  private:
    fp_control_restorer restorer_;
};

}  // namespace velmar::abi

#endif  // VELMAR_TESTS_ABI_AARCH64_HOST_FP_H
