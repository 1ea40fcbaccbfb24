// A stand-in for a test program, to show how CTest judges one under Wine: it
// prints what it is told to and ends the way it is told to.
//
//   verdict_sample pass              GoogleTest's summary of one passed test
//   verdict_sample crash_after_pass  the summary, then a crash on the way out
//   verdict_sample silent            nothing at all, exit status 0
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
    if (std::strcmp(mode, "silent") == 0) {
        return 0;
    }
    (void)std::fprintf(stderr, "usage: verdict_sample pass|crash_after_pass|silent\n");
    return 2;
}
