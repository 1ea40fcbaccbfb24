// How long things last: the library stays loaded, with its one pair, however
// often a host loads and unloads it; a thread that ends while the pair holds
// it leaves the rest working; a pair let go of leaves nothing behind.
#include <dlfcn.h>

#include <filesystem>
#include <iterator>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace velmar_linux {
namespace {

using lifetime_test = host_test;

// A parked thread executes the library's code, so the library is never
// unmapped; and loading it again gives the same library and the same pair.
TEST_F(lifetime_test, LoadingAgainGivesTheSameLibraryAndPairAndUnloadingKeepsItMapped) {
    const test_thread& a = start_thread();
    const test_thread& b = start_thread();
    ASSERT_EQ(velmar.open(a.id_value(), b.id_value()), 1.0);

    velmar_library second;
    ASSERT_TRUE(second.load());
    EXPECT_EQ(second.suspend, velmar.suspend);
    ASSERT_EQ(second.suspend(), 1.0);
    EXPECT_TRUE(a.parks_eventually());
    EXPECT_TRUE(b.parks_eventually());

    second.unload();
    velmar.unload();
    void* const still_there = dlopen(library_under_test().c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still_there, nullptr) << "the library was unmapped under parked threads";
    if (still_there != nullptr) {
        dlclose(still_there);
    }
    EXPECT_TRUE(a.parks_eventually());

    ASSERT_TRUE(velmar.load());
    EXPECT_EQ(velmar.suspend(), 0.0) << "the pair is still the suspended one";
    ASSERT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(a.moves_eventually());
    EXPECT_TRUE(b.moves_eventually());
}

TEST_F(lifetime_test, AThreadThatEndsWhileHeldLeavesTheOtherOneWorking) {
    test_thread& ending = start_thread();
    const test_thread& staying = start_thread();
    const pid_t ended = ending.tid();
    ASSERT_EQ(velmar.open(ending.id_value(), staying.id_value()), 1.0);
    ASSERT_TRUE(ending.finish());
    ASSERT_TRUE(eventually([ended] { return scheduler_state(ended) == '\0'; }));

    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(velmar.suspend(), 1.0);
        EXPECT_TRUE(staying.parks_eventually());
        ASSERT_EQ(velmar.resume(), 1.0);
        EXPECT_TRUE(staying.moves_eventually());
    }
    EXPECT_EQ(velmar.discard(), 1.0);
}

// Each thread the pair holds keeps a descriptor open (its pidfd, or its
// procfs directory), which goes when the pair lets go of the thread: a host
// that opens, suspends, resumes and discards pair after pair ends up with the
// descriptors it started with.
TEST_F(lifetime_test, PairAfterPairLeavesNoDescriptorOpen) {
    const auto open_descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const test_thread& a = start_thread();
    const test_thread& b = start_thread();
    ASSERT_EQ(velmar.open(a.id_value(), b.id_value()), 1.0);
    ASSERT_EQ(velmar.discard(), 1.0);
    const auto before = open_descriptors();
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(velmar.open(a.id_value(), b.id_value()), 1.0);
        ASSERT_EQ(velmar.suspend(), 1.0);
        ASSERT_EQ(velmar.resume(), 1.0);
        ASSERT_EQ(velmar.discard(), 1.0);
    }
    EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace velmar_linux
