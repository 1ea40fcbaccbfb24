// A recording stand-in for the platform's thread layer. It hands out
// distinct fake handles, writes down every thread call in order as readable
// text ("open(20)=H1", "suspend(H1)", "await(H1)", "close(H1)"), and
// keeps the suspend count of each handle's thread so that tests can see what
// a real thread would have gone through.
#ifndef VELMAR_TESTS_SUPPORT_RECORDING_PLATFORM_H
#define VELMAR_TESTS_SUPPORT_RECORDING_PLATFORM_H

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/thread_api.h"

namespace velmar::testing {

struct recording_platform {
    // What the platform reports.
    platform::thread_id calling_thread = 0x5000;
    platform::process_id process = 0x1234;
    std::set<platform::thread_id> missing_threads;  // open_thread yields null for these
    // Run once, on the holder's thread, just after the next lock_pair takes
    // the lock: a signal handler's calls, made inside the holder's call.
    std::function<void()> interrupt_inside_lock;
    // Run once, on the holder's thread, as the next unlock_pair begins, the
    // lock still held: a handler's calls that come as the call ends.
    std::function<void()> interrupt_inside_unlock;

    // What the library did.
    std::vector<std::string> calls;
    std::map<platform::thread_handle, platform::thread_id> open_handles;
    std::map<platform::thread_id, int> suspend_counts;
    int deepest_suspend = 0;  // the highest suspend count any thread reached
    int calls_outside_lock = 0;
};

// The one instance behind the platform functions; reset gives a fresh one.
recording_platform& fake_platform();
void reset_fake_platform();

// The name the records use for a handle: "H1" for the first one handed out,
// "null" for none.
std::string handle_name(platform::thread_handle handle);

}  // namespace velmar::testing

#endif  // VELMAR_TESTS_SUPPORT_RECORDING_PLATFORM_H
