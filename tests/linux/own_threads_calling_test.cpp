// A thread of the pair may call the library itself. Suspension on Linux is
// synchronous: velmar_suspend returns once the other thread is parked, in
// the library's handler and so outside its lock, which is what lets two
// threads of the pair suspend and resume each other at will.
#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace velmar_linux {
namespace {

struct own_calls_state {
    std::atomic<bool> start{false};
    std::atomic<int> suspends_carried_out{0};
    std::atomic<int> callers_done{0};
};

using own_threads_calling_test = host_test;

// The pair's own threads call the library, each sparing itself and parking
// the other, which may be waiting for the library's lock or holding it just
// then. A thread must never be left parked inside the lock: the other one
// could then not resume it.
TEST_F(own_threads_calling_test, ThreadsOfThePairCallingTheLibraryNeverLockEachOtherOut) {
    constexpr int rounds = 200;
    auto state = std::make_shared<own_calls_state>();
    velmar_library& library = velmar;
    const auto caller = [state, &library](test_thread& self) {
        while (!state->start.load()) {
        }
        for (int round = 0; round < rounds; ++round) {
            if (library.suspend() == 1.0) {
                state->suspends_carried_out.fetch_add(1);
                EXPECT_EQ(library.resume(), 1.0);
            }
        }
        state->callers_done.fetch_add(1);
        test_thread::spin(self);
    };
    const test_thread& a = start_thread(caller);
    const test_thread& b = start_thread(caller);
    ASSERT_EQ(velmar.open(a.id_value(), b.id_value()), 1.0);
    state->start.store(true);
    ASSERT_TRUE(eventually([&] { return state->callers_done.load() == 2; }))
        << "the pair's threads locked each other out";
    EXPECT_GE(state->suspends_carried_out.load(), 1);
    EXPECT_TRUE(a.moves_eventually());
    EXPECT_TRUE(b.moves_eventually());
    EXPECT_EQ(velmar.resume(), 0.0);
}

}  // namespace
}  // namespace velmar_linux
