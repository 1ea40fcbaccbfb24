// The Windows thread layer on its own, checked on the handles it returns:
// what reached kernel32, which the unit tests' recording fake cannot see (it
// records what the controller asked for). Granted access is read back from
// the handle itself, the inherit flag from GetHandleInformation.
#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/thread_api.h"
#include "tests/support/waiting_thread.h"

namespace velmar::platform {
namespace {

using velmar_tests::waiting_thread;

// The access the handle carries, as the kernel granted it; 0 when it cannot
// be read. (Some rights bring others along, query information its limited
// form for one; the masks asked for below bring none.)
ACCESS_MASK granted_access(HANDLE handle) {
    PUBLIC_OBJECT_BASIC_INFORMATION info{};
    ULONG length = 0;
    const NTSTATUS status =
        NtQueryObject(handle, ObjectBasicInformation, &info, sizeof info, &length);
    return status == 0 ? info.GrantedAccess : 0;
}

// The pair's handles carry terminate and suspend/resume, nothing more, and a
// child process never inherits them.
TEST(thread_layer, HandleCarriesThePairAccessAndIsNotInherited) {
    const waiting_thread worker;
    ASSERT_TRUE(worker.started());

    thread_handle thread = open_thread(worker.id());
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(granted_access(thread),
              static_cast<ACCESS_MASK>(THREAD_TERMINATE | THREAD_SUSPEND_RESUME));
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(thread, &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0U);
    close_thread(thread);
}

TEST(thread_layer, ThreadOfIdentifierZeroCannotBeOpened) {
    EXPECT_EQ(open_thread(0), nullptr);
}

// The handle is gone afterwards; a null one is ignored.
TEST(thread_layer, CloseThreadReleasesTheHandle) {
    const waiting_thread worker;
    ASSERT_TRUE(worker.started());
    thread_handle thread = open_thread(worker.id());
    ASSERT_NE(thread, nullptr);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(thread, &flags));

    close_thread(thread);
    EXPECT_FALSE(GetHandleInformation(thread, &flags)) << "the handle is still open";
    close_thread(nullptr);
}

TEST(thread_layer, HandleSuspendsAndResumesTheThreadAndNullIsAbsorbed) {
    const waiting_thread worker;
    ASSERT_TRUE(worker.started());
    thread_handle thread = open_thread(worker.id());
    ASSERT_NE(thread, nullptr);

    suspend_thread(thread);
    EXPECT_EQ(worker.suspend_count(), 1U);
    suspend_thread(nullptr);
    resume_thread(nullptr);
    resume_thread(thread);
    EXPECT_EQ(worker.suspend_count(), 0U);
    close_thread(thread);
}

TEST(thread_layer, CallingThreadIsNamedWhateverItsLowTwoBits) {
    const waiting_thread worker;
    ASSERT_TRUE(worker.started());
    const thread_id own = GetCurrentThreadId();
    for (thread_id low_bits = 0; low_bits < 4; ++low_bits) {
        EXPECT_TRUE(names_calling_thread((own & ~3U) | low_bits)) << low_bits;
    }
    EXPECT_FALSE(names_calling_thread(own + 4));
    EXPECT_FALSE(names_calling_thread(worker.id()));
    EXPECT_EQ(current_process_id(), GetCurrentProcessId());
}

}  // namespace
}  // namespace velmar::platform
