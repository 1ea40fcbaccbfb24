// What every test of libvelmar.so needs: the library loaded the way a host
// loads it, and threads of the test's own whose state it reads from /proc.
//
// The library stays mapped once loaded and keeps one pair per process, so a
// test sees what the tests before it in the same process left behind. CTest
// runs each test in a process of its own.
#ifndef VELMAR_TESTS_LINUX_HOST_FIXTURE_H
#define VELMAR_TESTS_LINUX_HOST_FIXTURE_H

#include <sys/types.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "test_thread.h"
#include "velmar_library.h"

namespace velmar_linux {

class host_test : public ::testing::Test {
  protected:
    // A test about the load itself loads the library when it is ready.
    explicit host_test(bool load_in_set_up = true) : load_in_set_up_(load_in_set_up) {}
    void SetUp() override;
    void TearDown() override;

    // The thread lives until the end of the test.
    test_thread& start_thread(test_thread::body work = test_thread::spin);
    // The identifier of a thread of this process that has ended.
    static pid_t ended_thread_id();
    // Whether this process has not loaded the library before this test.
    [[nodiscard]] bool loaded_fresh() const { return loaded_fresh_; }
    // The signal the library parks threads with, chosen at its first suspend:
    // a round of suspend and resume on a thread of its own makes sure of it.
    int park_signal_in_use();

    velmar_library velmar;

  private:
    std::vector<std::unique_ptr<test_thread>> threads_;
    bool load_in_set_up_;
    bool loaded_fresh_ = false;
};

// The process identifier as the library reports it: read as signed 32-bit.
double expected_process_value();

}  // namespace velmar_linux

#endif  // VELMAR_TESTS_LINUX_HOST_FIXTURE_H
