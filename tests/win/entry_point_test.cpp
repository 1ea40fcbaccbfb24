// The loader calls Velmar.dll's entry point whenever a host thread starts or
// ends, and once more when the library leaves the process. Each call must
// leave the calling thread's floating-point unit and the pair as they were.
// The entry point is called directly, found from the loaded image's header as
// the loader finds it, on a thread whose floating-point control (x87 and SSE,
// or FPCR) a host has set:
// a real thread start cannot show that, because Wine gives each new thread a
// fresh floating-point state once the notifications are done.
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "platform_fixture.h"
#if defined(__aarch64__)
#include "tests/support/aarch64_fp_state.h"
#else
#include "tests/support/fp_state.h"
#endif

namespace velmar_behaviour {
namespace {

#if defined(__aarch64__)
using fp_state = velmar::testing::fp_registers;

// A host's own settings: FPCR rounding up, with denormal results flushed.
fp_state set_host_fp_control() {
    using namespace velmar::testing;
    set_fp_control(fpcr_with(read_fp_registers().fpcr, fpcr_rounding::up) | fpcr_flush_to_zero);
    return read_fp_registers();
}

fp_state read_fp_state_now() {
    return velmar::testing::read_fp_registers();
}

void expect_fp_left_alone(const fp_state& before, const fp_state& after) {
    EXPECT_EQ(after.fpcr, before.fpcr);
    EXPECT_EQ(after.fpsr & velmar::testing::fpsr_exception_flags, 0U);
}
#else
using velmar::testing::fp_state;

// A host's own settings: 53-bit precision rounding up, and SSE rounding
// toward zero with denormal results flushed.
fp_state set_host_fp_control() {
    using namespace velmar::testing;
    const fp_state fresh = read_fp_state();
    constexpr std::uint32_t mxcsr_flush_to_zero = 0x8000;
    set_fp_control(
        x87_with_rounding(static_cast<std::uint16_t>((fresh.x87_control & ~x87_precision_field) |
                                                     x87_precision_53_bits),
                          fp_rounding::up),
        mxcsr_with_rounding(fresh.mxcsr, fp_rounding::toward_zero) | mxcsr_flush_to_zero);
    return read_fp_state();
}

fp_state read_fp_state_now() {
    return velmar::testing::read_fp_state();
}

void expect_fp_left_alone(const fp_state& before, const fp_state& after) {
    EXPECT_EQ(after.x87_control, before.x87_control);
    EXPECT_EQ(after.x87_status & velmar::testing::x87_status_flags, 0U);
    EXPECT_EQ(after.mxcsr, before.mxcsr);
}
#endif

using entry_point_fn = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

entry_point_fn entry_point_of(HMODULE module) {
    auto* const base = reinterpret_cast<std::uint8_t*>(module);
    const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* const nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return reinterpret_cast<entry_point_fn>(base + nt->OptionalHeader.AddressOfEntryPoint);
}

// Any pointer but null: what the loader passes when the process exits.
int exit_marker = 0;

struct notification {
    const char* name;
    DWORD reason;
    LPVOID reserved;
};

void PrintTo(const notification& n, std::ostream* out) {
    *out << n.name;
}

// What the notifying thread saw around the call.
struct observed {
    BOOL result = FALSE;
    fp_state before{};
    fp_state after{};
};

class entry_point_test : public behaviour_test,
                         public ::testing::WithParamInterface<notification> {};

TEST_P(entry_point_test, LeavesTheCallersFloatingPointUnitAndThePairAlone) {
    const notification& n = GetParam();
    const worker& a = start_worker();
    const worker& b = start_worker();
    ASSERT_EQ(velmar.open(a.id_value(), b.id_value()), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);

    auto* const instance = static_cast<HMODULE>(velmar.module());
    entry_point_fn entry = entry_point_of(instance);
    auto seen = std::make_shared<observed>();
    ASSERT_TRUE(start_worker([seen, entry, instance, n] {
                    seen->before = set_host_fp_control();
                    seen->result = entry(instance, n.reason, n.reserved);
                    seen->after = read_fp_state_now();
                }).wait_for_task());

    EXPECT_EQ(seen->result, TRUE);
    expect_fp_left_alone(seen->before, seen->after);
    // Still the same pair, still suspended: only a Resume lowers the counts.
    EXPECT_TRUE(has_count(a, 1));
    EXPECT_TRUE(has_count(b, 1));
    EXPECT_EQ(velmar.suspend(), 0.0) << "the pair no longer counts as suspended";
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(has_count(a, 0));
    EXPECT_TRUE(has_count(b, 0));
}

INSTANTIATE_TEST_SUITE_P(
    notifications, entry_point_test,
    ::testing::Values(notification{"thread_attach", DLL_THREAD_ATTACH, nullptr},
                      notification{"thread_detach", DLL_THREAD_DETACH, nullptr},
                      notification{"process_detach_by_unload", DLL_PROCESS_DETACH, nullptr},
                      notification{"process_detach_at_exit", DLL_PROCESS_DETACH, &exit_marker}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar_behaviour
