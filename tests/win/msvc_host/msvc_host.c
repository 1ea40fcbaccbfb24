/*
 * A host built the way a Visual C++ project builds one: compiled by clang-cl,
 * linked by lld-link against Velmar.lib (on x86 under /SAFESEH), and with no
 * C runtime at all. Two counting threads are opened, suspended and resumed as
 * a pair. Writes one line per check and exits with the number that failed.
 */
#include "velmar.h"

/* The kernel32 functions this host calls, as the Win32 API declares them;
 * an import library made from kernel32.def provides them. */
#define HOST_WINAPI __stdcall
typedef void* host_handle;
typedef unsigned long(HOST_WINAPI* host_thread_start)(void*);
__declspec(dllimport) host_handle HOST_WINAPI
    CreateThread(void* security, __SIZE_TYPE__ stack, host_thread_start start, void* parameter,
                 unsigned long flags, unsigned long* id);
__declspec(dllimport) void HOST_WINAPI Sleep(unsigned long milliseconds);
__declspec(dllimport) host_handle HOST_WINAPI GetStdHandle(unsigned long which);
__declspec(dllimport) int HOST_WINAPI
    WriteFile(host_handle file, const void* data, unsigned long size, unsigned long* written,
              void* overlapped);
__declspec(dllimport) unsigned long HOST_WINAPI GetCurrentProcessId(void);
__declspec(dllimport) __declspec(noreturn) void HOST_WINAPI ExitProcess(unsigned int code);

/* What the compiler's floating-point code refers to; a C runtime defines it. */
int _fltused = 0;

#define STANDARD_OUTPUT ((unsigned long)-11)

struct worker {
    volatile long counter;
    unsigned long id;
};

static volatile long stopping;
static unsigned int failures;

static void write_text(const char* text) {
    unsigned long length = 0;
    unsigned long written = 0;
    while (text[length] != '\0') {
        ++length;
    }
    WriteFile(GetStdHandle(STANDARD_OUTPUT), text, length, &written, 0);
}

static void check(int holds, const char* what) {
    write_text(holds ? "ok   " : "FAIL ");
    write_text(what);
    write_text("\n");
    if (!holds) {
        ++failures;
    }
}

static unsigned long HOST_WINAPI count_until_stopped(void* parameter) {
    struct worker* self = parameter;
    while (__atomic_load_n(&stopping, __ATOMIC_RELAXED) == 0) {
        __atomic_fetch_add(&self->counter, 1, __ATOMIC_RELAXED);
    }
    return 0;
}

static long counter_of(struct worker* w) {
    return __atomic_load_n(&w->counter, __ATOMIC_RELAXED);
}

/* Whether both counters move within a few seconds: a busy machine may keep
 * a thread from a core for a while, so this waits rather than judges. */
static int both_move(struct worker* a, struct worker* b) {
    long a_start = counter_of(a);
    long b_start = counter_of(b);
    for (int round = 0; round < 5000; ++round) {
        if (counter_of(a) != a_start && counter_of(b) != b_start) {
            return 1;
        }
        Sleep(1);
    }
    return 0;
}

void __cdecl mainCRTStartup(void) {
    static struct worker first;
    static struct worker second;
    CreateThread(0, 0, count_until_stopped, &first, 0, &first.id);
    CreateThread(0, 0, count_until_stopped, &second, 0, &second.id);
    check(both_move(&first, &second), "both workers count");

    check(_Velmar_GetProcess_() == (double)(long)GetCurrentProcessId(),
          "_Velmar_GetProcess_ is this process");
    check(_Velmar_Open_((double)first.id, (double)second.id) == 1.0, "Open answers 1.0");
    check(velmar_suspend() == 1.0, "Suspend answers 1.0");
    long first_held = counter_of(&first);
    long second_held = counter_of(&second);
    Sleep(50);
    check(counter_of(&first) == first_held && counter_of(&second) == second_held,
          "both counters stand still while suspended");
    check(velmar_suspend() == 0.0, "a second Suspend answers 0.0");
    check(velmar_resume() == 1.0, "Resume answers 1.0");
    check(both_move(&first, &second), "both counters move again after Resume");
    check(velmar_resume() == 0.0, "a second Resume answers 0.0");
    check(_Velmar_Discard_() == 1.0, "Discard answers 1.0");

    __atomic_store_n(&stopping, 1, __ATOMIC_RELAXED);
    write_text(failures == 0 ? "msvc host: every check passed\n" : "msvc host: FAILED\n");
    ExitProcess(failures);
}
