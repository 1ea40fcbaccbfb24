/*
 * Implements the platform's thread functions over one in-memory state, so no real thread is
 * opened, suspended or closed. The thread calls append text to the state's list and keep its maps
 * of open handles and suspend counts. lock_pair and unlock_pair take a real mutex and publish its
 * holder, which record compares with the calling thread to count calls made outside the lock.
 */
#include "tests/support/recording_platform.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace velmar::testing {

namespace {

recording_platform state;
std::uintptr_t next_handle = 1;

// A real mutex, so concurrent tests exercise the controller's locking for
// real; its holder tells whether a call came from inside the lock, and
// whether a lock_pair comes from a call nested in the holder's.
std::mutex lock;
std::atomic<std::thread::id> holder{};

void record(std::string call) {
    if (holder.load() != std::this_thread::get_id()) {
        ++state.calls_outside_lock;
    }
    state.calls.push_back(std::move(call));
}

platform::thread_id thread_of(platform::thread_handle handle) {
    const auto found = state.open_handles.find(handle);
    return found == state.open_handles.end() ? 0 : found->second;
}

}  // namespace

recording_platform& fake_platform() {
    return state;
}

// Assigns in place, so references from fake_platform stay valid; the mutex and its holder are left
// alone.
void reset_fake_platform() {
    state = recording_platform{};
    next_handle = 1;
}

std::string handle_name(platform::thread_handle handle) {
    if (handle == nullptr) {
        return "null";
    }
    std::ostringstream name;
    name << 'H' << reinterpret_cast<std::uintptr_t>(handle);
    return name.str();
}

}  // namespace velmar::testing

namespace velmar::platform {

using testing::record;
using testing::state;

thread_handle open_thread(thread_id id) {
    thread_handle handle = nullptr;
    // A missing thread uses up no handle number: "open(20)=null" may be followed by "open(21)=H1".
    if (!state.missing_threads.contains(id)) {
        // Fake handles are small numbers, never dereferenced.
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        handle = reinterpret_cast<thread_handle>(testing::next_handle++);
        state.open_handles[handle] = id;
    }
    std::ostringstream call;
    call << "open(" << id << ")=" << testing::handle_name(handle);
    record(call.str());
    return handle;
}

void suspend_thread(thread_handle thread) {
    record("suspend(" + testing::handle_name(thread) + ")");
    if (state.open_handles.contains(thread)) {
        // Counts belong to the thread, not the handle: suspending thread 20 through H1 and then H2
        // gives 2.
        const int count = ++state.suspend_counts[testing::thread_of(thread)];
        state.deepest_suspend = std::max(state.deepest_suspend, count);
    }
}

void resume_thread(thread_handle thread) {
    record("resume(" + testing::handle_name(thread) + ")");
    if (state.open_handles.contains(thread)) {
        int& count = state.suspend_counts[testing::thread_of(thread)];
        // A resume at zero stays at zero.
        count = count > 0 ? count - 1 : 0;
    }
}

void await_suspension(thread_handle thread) {
    record("await(" + testing::handle_name(thread) + ")");
}

void close_thread(thread_handle thread) {
    if (thread == nullptr) {
        return;  // the contract: null is ignored
    }
    record("close(" + testing::handle_name(thread) + ")");
    state.open_handles.erase(thread);
}

bool names_calling_thread(thread_handle /*thread*/, thread_id id) {
    return id == state.calling_thread;
}

bool lock_pair() {
    // Locking a std::mutex again on its own thread is undefined, so a nested call returns false
    // and takes nothing.
    if (testing::holder.load() == std::this_thread::get_id()) {
        return false;
    }
    testing::lock.lock();
    testing::holder.store(std::this_thread::get_id());
    if (state.interrupt_inside_lock) {
        // The slot is emptied before the call, so the hook runs once even if it locks again.
        const std::function<void()> interrupt = std::move(state.interrupt_inside_lock);
        state.interrupt_inside_lock = nullptr;
        interrupt();
    }
    return true;
}

void unlock_pair() {
    if (state.interrupt_inside_unlock) {
        const std::function<void()> interrupt = std::move(state.interrupt_inside_unlock);
        state.interrupt_inside_unlock = nullptr;
        interrupt();
    }
    // The holder is cleared while the mutex is still held; afterwards, this store could erase the
    // next holder's id.
    testing::holder.store(std::thread::id{});
    testing::lock.unlock();
}

process_id current_process_id() {
    return state.process;
}

}  // namespace velmar::platform
