// Unloading forgets the pair without touching its threads, and a new load
// starts over with no pair.
#include <gtest/gtest.h>

#include "platform_fixture.h"

namespace velmar_behaviour {
namespace {

using reload_test = behaviour_test;

TEST_F(reload_test, FreeLibraryLeavesThePairSuspendedAndTheNextLoadStartsWithNoPair) {
    const worker& a = start_worker();
    const worker& b = start_worker();
    ASSERT_EQ(velmar.open(a.id_value(), b.id_value()), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);

    velmar.unload();
    ASSERT_EQ(GetModuleHandleA("Velmar.dll"), nullptr) << "FreeLibrary did not unload Velmar.dll";
    EXPECT_TRUE(has_count(a, 1));
    EXPECT_TRUE(has_count(b, 1));

    ASSERT_TRUE(load());
    EXPECT_EQ(velmar.resume(), 0.0);
    EXPECT_EQ(velmar.suspend(), 0.0);
    EXPECT_TRUE(has_count(a, 1));
    EXPECT_TRUE(has_count(b, 1));
    EXPECT_EQ(velmar.get_process(), expected_process_value());

    // The old pair is the host's to resume; the new instance then works on
    // a pair of its own.
    a.resume_fully();
    b.resume_fully();
    ASSERT_EQ(velmar.open(a.id_value(), b.id_value()), 1.0);
    EXPECT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(has_count(a, 1));
    EXPECT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(has_count(a, 0));
    EXPECT_TRUE(has_count(b, 0));
}

}  // namespace
}  // namespace velmar_behaviour
