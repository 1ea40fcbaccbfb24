// A fresh pair and a fresh recording platform for each controller test, with
// helpers that bring the pair into each of its states.
#ifndef VELMAR_TESTS_UNIT_PAIR_FIXTURE_H
#define VELMAR_TESTS_UNIT_PAIR_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pair/thread_pair.h"
#include "tests/support/recording_platform.h"

namespace velmar::testing {

class PairTest : public ::testing::Test {
  protected:
    void SetUp() override { reset_fake_platform(); }

    // Drops what the setup of a test recorded, so the test sees only its own.
    static std::vector<std::string> take_calls() {
        std::vector<std::string> calls;
        calls.swap(fake_platform().calls);
        return calls;
    }

    // Brings the pair into `state` holding handles H1 (thread 20) and H2
    // (thread 24) where the state holds a pair at all.
    void enter_state(std::int32_t state) {
        if (state != PAIR_NONE) {
            pair_open(pair, 20, 24);
        }
        if (state == PAIR_SUSPENDED) {
            pair_suspend(pair);
        }
        take_calls();
    }

    static int count_of(platform::thread_id id) { return fake_platform().suspend_counts[id]; }

    thread_pair pair{};
};

}  // namespace velmar::testing

#endif  // VELMAR_TESTS_UNIT_PAIR_FIXTURE_H
