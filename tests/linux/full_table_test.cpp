// With the thread table full, a record whose thread has ended is reclaimed
// only once no handle names it. Here the pair still names the ended thread
// when the next Open opens a new thread: the new thread must get a slot of its
// own, and the ended thread's record is freed only when the replaced pair lets
// go of it. A record taken from under the replaced pair's handle would be
// closed through that handle as the pair is replaced, and the new thread lost
// from the pair that holds it.
//
// Threads left suspended by replaced pairs fill the table and stay parked for
// the life of the process, so the test needs a process of its own.
#include <gtest/gtest.h>

#include "host_fixture.h"
#include "platform/linux/thread_table.h"

namespace velmar_linux {
namespace {

using full_table_test = host_test;

constexpr auto table_capacity =
    static_cast<int>(velmar::platform::linux_thread::thread_table_capacity);

TEST_F(full_table_test, AnEndedThreadsRecordStaysWhileThePairNamesIt) {
    if (!loaded_fresh()) {
        GTEST_SKIP() << "the library was used before this test, and the table must start "
                        "empty: it needs a process of its own (CTest gives it one)";
    }
    // All slots but two, each held by a thread a replaced pair left suspended.
    for (int pair = 0; pair < (table_capacity - 2) / 2; ++pair) {
        test_thread& first = start_thread();
        test_thread& second = start_thread();
        ASSERT_EQ(velmar.open(first.id_value(), second.id_value()), 1.0);
        ASSERT_EQ(velmar.suspend(), 1.0);
        ASSERT_TRUE(first.parks_eventually()) << "pair " << pair;
        ASSERT_TRUE(second.parks_eventually()) << "pair " << pair;
        first.abandon();
        second.abandon();
    }
    test_thread& ending = start_thread();
    const test_thread& staying = start_thread();
    ASSERT_EQ(velmar.open(ending.id_value(), staying.id_value()), 1.0);
    const pid_t ended = ending.tid();
    ASSERT_TRUE(ending.finish());
    ASSERT_TRUE(eventually([ended] { return scheduler_state(ended) == '\0'; }));

    const test_thread& newcomer = start_thread();
    ASSERT_EQ(velmar.open(newcomer.id_value(), staying.id_value()), 1.0);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(velmar.suspend(), 1.0);
        EXPECT_TRUE(newcomer.parks_eventually())
            << "round " << round << ": its record was taken from the pair, or never given one";
        EXPECT_TRUE(staying.parks_eventually()) << "round " << round;
        ASSERT_EQ(velmar.resume(), 1.0);
        EXPECT_TRUE(newcomer.moves_eventually()) << "round " << round;
        EXPECT_TRUE(staying.moves_eventually()) << "round " << round;
    }
}

}  // namespace
}  // namespace velmar_linux
