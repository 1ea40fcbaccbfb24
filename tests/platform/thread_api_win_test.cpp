// The Windows thread layer on its own, checked on the handles it returns:
// what reached kernel32, which the unit tests' recording fake cannot see (it
// records what the controller asked for). Granted access is read back from
// the handle itself, the inherit flag from GetHandleInformation.
#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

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

struct open_case {
    const char* name;
    std::uint32_t access;
    bool inherit;
};

void PrintTo(const open_case& c, std::ostream* out) {
    *out << c.name;
}

class open_thread_test : public ::testing::TestWithParam<open_case> {};

TEST_P(open_thread_test, HandleCarriesExactlyTheAccessAndInheritanceAskedFor) {
    const open_case& c = GetParam();
    const waiting_thread worker;
    ASSERT_TRUE(worker.started());

    thread_handle thread = open_thread(c.access, c.inherit, worker.id());
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(granted_access(thread), c.access);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(thread, &flags));
    EXPECT_EQ((flags & HANDLE_FLAG_INHERIT) != 0, c.inherit);
    close_thread(thread);
}

INSTANTIATE_TEST_SUITE_P(
    masks, open_thread_test,
    ::testing::Values(open_case{"pair_access", pair_thread_access, false},
                      open_case{"pair_access_inheritable", pair_thread_access, true},
                      open_case{"suspend_resume_only", THREAD_SUSPEND_RESUME, false},
                      open_case{"get_context_and_suspend_resume",
                                THREAD_GET_CONTEXT | THREAD_SUSPEND_RESUME, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(thread_layer, ThreadOfIdentifierZeroCannotBeOpened) {
    EXPECT_EQ(open_thread(pair_thread_access, false, 0), nullptr);
}

// The handle is gone afterwards; a null one is ignored.
TEST(thread_layer, CloseThreadReleasesTheHandle) {
    const waiting_thread worker;
    ASSERT_TRUE(worker.started());
    thread_handle thread = open_thread(pair_thread_access, false, worker.id());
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
    thread_handle thread = open_thread(pair_thread_access, false, worker.id());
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
