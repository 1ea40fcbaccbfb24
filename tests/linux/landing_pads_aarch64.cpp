// Shows that this machine enforces branch target identification for a
// library loaded with dlopen, as hosts load libvelmar.so: a library marked
// BTI whose code has no landing pads dies of SIGILL (inside dlopen, at the
// _init its start files left), and libvelmar.so, loaded and called the same
// way, answers. Each is tried in a child of its own.
//
// Usage: velmar_landing_pads_aarch64 FALSELY_MARKED_LIBRARY LIBVELMAR
#include <dlfcn.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace {

constexpr int skip_exit_code = 77;
// The kernel's AT_HWCAP2 bit for branch target identification.
constexpr unsigned long hwcap2_bti = 1UL << 17;

using no_argument_function = double (*)();

// In the child: loads the library and calls `name` through a pointer. The
// expected death leaves no core file behind.
[[noreturn]] void load_and_call(const char* path, const char* name) {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    void* const library = dlopen(path, RTLD_NOW);
    if (library == nullptr) {
        (void)std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        _exit(2);
    }
    auto* const function = reinterpret_cast<no_argument_function>(dlsym(library, name));
    if (function == nullptr) {
        (void)std::fprintf(stderr, "%s has no %s\n", path, name);
        _exit(3);
    }
    function();
    _exit(0);
}

// How a child that loads `path` and calls `name` ends, as waitpid tells.
int outcome(const char* path, const char* name) {
    const pid_t child = fork();
    if (child == 0) {
        load_and_call(path, name);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        std::perror("fork or waitpid");
        return -1;
    }
    return status;
}

bool died_of_illegal_instruction(int status) {
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGILL;
}

bool ended_well(int status) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        (void)std::fprintf(stderr, "usage: %s FALSELY_MARKED_LIBRARY LIBVELMAR\n", argv[0]);
        return 2;
    }
    const char* const falsely_marked = argv[1];
    const char* const velmar = argv[2];
    if ((getauxval(AT_HWCAP2) & hwcap2_bti) == 0) {
        std::printf(
            "SKIPPED: this processor has no branch target identification, so no "
            "mark is enforced here\n");
        return skip_exit_code;
    }
    const int false_mark = outcome(falsely_marked, "velmar_thread_of_caller");
    if (!died_of_illegal_instruction(false_mark)) {
        std::printf(
            "FAILED: %s, marked BTI without landing pads, was loaded and called "
            "(wait status %#x): marks are not enforced here\n",
            falsely_marked, static_cast<unsigned>(false_mark));
        return 1;
    }
    const int real = outcome(velmar, "_Velmar_GetProcess_");
    if (!ended_well(real)) {
        std::printf("FAILED: %s did not load and answer (wait status %#x)\n", velmar,
                    static_cast<unsigned>(real));
        return 1;
    }
    std::printf("OK: the falsely marked library died of SIGILL; %s loaded and answered\n", velmar);
    return 0;
}
