#include "host_fixture.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>

namespace velmar_linux {

void host_test::SetUp() {
    void* const already = dlopen(library_under_test().c_str(), RTLD_NOW | RTLD_NOLOAD);
    loaded_fresh_ = already == nullptr;
    if (already != nullptr) {
        dlclose(already);
    }
    if (load_in_set_up_) {
        ASSERT_TRUE(velmar.load());
    }
}

void host_test::TearDown() {
    // Latest first. A thread still parked cannot be joined; one the test did
    // not leave parked on purpose is a fault (a thread resumed just now may
    // still be on its way out of the wait).
    while (!threads_.empty()) {
        std::unique_ptr<test_thread> thread = std::move(threads_.back());
        threads_.pop_back();
        if (!thread->abandoned() && thread->parked() && !thread->moves_eventually()) {
            ADD_FAILURE() << "thread " << thread->tid() << " is parked at the end of the test";
            thread->abandon();
        }
        if (thread->abandoned()) {
            (void)thread.release();  // it lives on in its thread
        }
    }
    velmar.unload();
}

test_thread& host_test::start_thread(test_thread::body work) {
    const velmar_library& library = velmar;
    threads_.push_back(std::make_unique<test_thread>(
        [&library](std::uintptr_t address) { return library.holds(address); }, std::move(work)));
    return *threads_.back();
}

pid_t host_test::ended_thread_id() {
    return velmar_linux::ended_thread_id();
}

int host_test::park_signal_in_use() {
    if (velmar.park_signal() == 0) {
        const test_thread& helper = start_thread();
        EXPECT_EQ(velmar.open(helper.id_value(), 0.0), 1.0);
        EXPECT_EQ(velmar.suspend(), 1.0);
        EXPECT_EQ(velmar.resume(), 1.0);
        EXPECT_EQ(velmar.discard(), 1.0);
    }
    return velmar.park_signal();
}

double expected_process_value() {
    return static_cast<double>(static_cast<std::int32_t>(getpid()));
}

}  // namespace velmar_linux
