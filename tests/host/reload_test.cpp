// Unloading forgets the pair without touching its threads, and a new load
// starts over with no pair.
#include <gtest/gtest.h>

#include "host_fixture.h"

namespace velmar_host {
namespace {

using reload_test = host_test;

TEST_F(reload_test, FreeLibraryLeavesThePairSuspendedAndTheNextLoadStartsWithNoPair) {
    const host_thread& a = start_thread();
    const host_thread& b = start_thread();
    ASSERT_EQ(velmar.open(a.id_value(), b.id_value()), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);

    velmar.unload();
    ASSERT_EQ(GetModuleHandleA("Velmar.dll"), nullptr) << "FreeLibrary did not unload Velmar.dll";
    EXPECT_EQ(a.suspend_count(), 1U);
    EXPECT_EQ(b.suspend_count(), 1U);

    ASSERT_TRUE(velmar.load());
    EXPECT_EQ(velmar.resume(), 0.0);
    EXPECT_EQ(velmar.suspend(), 0.0);
    EXPECT_EQ(a.suspend_count(), 1U);
    EXPECT_EQ(b.suspend_count(), 1U);
    EXPECT_EQ(velmar.get_process(), expected_process_value());

    // The old pair is the host's to resume; the new instance then works on
    // a pair of its own.
    a.resume_fully();
    b.resume_fully();
    ASSERT_EQ(velmar.open(a.id_value(), b.id_value()), 1.0);
    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_EQ(a.suspend_count(), 1U);
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_EQ(a.suspend_count(), 0U);
    EXPECT_EQ(b.suspend_count(), 0U);
}

}  // namespace
}  // namespace velmar_host
