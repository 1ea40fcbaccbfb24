// A stand-in for a test program, to show how CTest judges one under Wine: it
// prints what it is told to and ends the way it is told to.
//
//   verdict_sample pass              GoogleTest's summary of one passed test
//   verdict_sample crash_after_pass  the summary, then a crash on the way out
//   verdict_sample reported_crash    the summary and Wine's report of a crash,
//                                    exit status 0, as Wine at times ends a
//                                    crashed program on a busy machine
//   verdict_sample fail_after_pass   the summary, then exit status 1
//   verdict_sample silent            nothing at all, exit status 0
//   verdict_sample hold FILE         creates FILE, then for a minute asks the
//                                    Wine server something every 10 ms before
//                                    the summary: for that server to end
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

void print_pass_summary() {
    (void)std::puts("[  PASSED  ] 1 test.");
    (void)std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "pass") == 0) {
        print_pass_summary();
        return 0;
    }
    if (std::strcmp(mode, "crash_after_pass") == 0) {
        print_pass_summary();
        volatile int* nowhere = nullptr;
        *nowhere = 1;  // NOLINT(clang-analyzer-core.NullDereference): the crash is the point
        return 0;
    }
    if (std::strcmp(mode, "reported_crash") == 0) {
        print_pass_summary();
        (void)std::fputs(
            "wine: Unhandled page fault on write access to 00000000 at address "
            "00401000 (thread 0024), starting debugger...\n",
            stderr);
        return 0;
    }
    if (std::strcmp(mode, "fail_after_pass") == 0) {
        print_pass_summary();
        return 1;
    }
    if (std::strcmp(mode, "silent") == 0) {
        return 0;
    }
    if (std::strcmp(mode, "hold") == 0 && argc > 2) {
        std::FILE* started = std::fopen(argv[2], "w");
        if (started == nullptr || std::fclose(started) != 0) {
            return 3;
        }
        // A program learns that its server is gone when it next asks it
        // something; one that waits for the server to wake it waits for good.
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        for (int request = 0; request < 6'000; ++request) {
            if (event == nullptr || SetEvent(event) == 0) {
                return 3;
            }
            Sleep(10);
        }
        print_pass_summary();
        return 0;
    }
    (void)std::fprintf(stderr,
                       "usage: verdict_sample pass|crash_after_pass|reported_crash|"
                       "fail_after_pass|silent|hold FILE\n");
    return 2;
}
