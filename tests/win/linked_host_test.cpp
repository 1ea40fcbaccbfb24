// A host that links Velmar.lib and calls the library through velmar.h, as a
// C or C++ program would, instead of resolving the exports at run time. The
// loader maps Velmar.dll before main, so the pair starts in its state after
// load.
#include <windows.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "velmar.h"

namespace {

std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

constexpr std::uint64_t one_bits = 0x3FF0000000000000;
constexpr std::uint64_t zero_bits = 0;

DWORD WINAPI wait_for_event(LPVOID event) {
    WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    return 0;
}

TEST(LinkedHost, CallsEveryEntryPointThroughTheHeader) {
    // Before any Open or Discard, both are refused.
    EXPECT_EQ(bits(velmar_suspend()), zero_bits);
    EXPECT_EQ(bits(velmar_resume()), zero_bits);
    EXPECT_EQ(_Velmar_GetProcess_(),
              static_cast<double>(static_cast<std::int32_t>(GetCurrentProcessId())));

    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(release, nullptr);
    DWORD id = 0;
    HANDLE worker = CreateThread(nullptr, 0, wait_for_event, release, 0, &id);
    ASSERT_NE(worker, nullptr);

    EXPECT_EQ(bits(_Velmar_Open_(id, 0.0)), one_bits);
    EXPECT_EQ(bits(velmar_suspend()), one_bits);
    // SuspendThread answers with the count before it: the library's one.
    EXPECT_EQ(SuspendThread(worker), 1U);
    ResumeThread(worker);
    EXPECT_EQ(bits(velmar_resume()), one_bits);
    EXPECT_EQ(SuspendThread(worker), 0U);
    ResumeThread(worker);
    EXPECT_EQ(bits(_Velmar_Discard_()), one_bits);

    SetEvent(release);
    EXPECT_EQ(WaitForSingleObject(worker, 10000), WAIT_OBJECT_0);
    CloseHandle(worker);
    CloseHandle(release);
}

}  // namespace
