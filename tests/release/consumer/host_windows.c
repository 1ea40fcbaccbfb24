/*
 * A Windows host of the release bundle, in C, linked through Velmar.lib: two
 * counting threads opened, suspended and resumed as a pair through
 * Velmar.dll. It also checks that the DLL it runs with is the one beside it
 * and that Windows reads the package's version from its version resource.
 * Prints one line per check and exits 0 only when every check holds.
 */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "velmar.h"

struct worker {
    volatile LONG counter;
    HANDLE thread;
    DWORD id;
};

static volatile LONG stopping;
static int failures;

static void check(int holds, const char* what) {
    printf("%s %s\n", holds ? "ok  " : "FAIL", what);
    if (!holds) {
        ++failures;
    }
}

static DWORD WINAPI count_until_stopped(LPVOID parameter) {
    struct worker* self = parameter;
    while (InterlockedCompareExchange(&stopping, 0, 0) == 0) {
        InterlockedIncrement(&self->counter);
    }
    return 0;
}

static LONG counter_of(struct worker* w) {
    return InterlockedCompareExchange(&w->counter, 0, 0);
}

/* The directory part of a module's path, in place. */
static void cut_to_directory(char* path) {
    char* last = strrchr(path, '\\');
    if (last != NULL) {
        *last = '\0';
    }
}

static void check_module_and_version(void) {
    char library[MAX_PATH] = "";
    char program[MAX_PATH] = "";
    GetModuleFileNameA(GetModuleHandleA("Velmar.dll"), library, MAX_PATH);
    GetModuleFileNameA(NULL, program, MAX_PATH);
    printf("     Velmar.dll loaded from %s\n", library);
    char library_directory[MAX_PATH];
    strcpy(library_directory, library);
    cut_to_directory(library_directory);
    cut_to_directory(program);
    check(_stricmp(library_directory, program) == 0, "Velmar.dll is the one beside the program");

    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(library, &ignored);
    static char info[8192];
    char* file_version = "";
    char* product_name = "";
    UINT length = 0;
    if (size > 0 && size <= sizeof info && GetFileVersionInfoA(library, 0, size, info)) {
        VerQueryValueA(info, "\\StringFileInfo\\040904B0\\FileVersion", (void**)&file_version,
                       &length);
        VerQueryValueA(info, "\\StringFileInfo\\040904B0\\ProductName", (void**)&product_name,
                       &length);
    }
    printf("     version resource: %s %s (package %s)\n", product_name, file_version,
           VELMAR_EXPECTED_VERSION);
    check(strcmp(file_version, VELMAR_EXPECTED_VERSION) == 0 && strcmp(product_name, "Velmar") == 0,
          "the version resource names Velmar at the package's version");
}

/* Waits until a suspension has taken hold: GetThreadContext returns only
 * once the thread is stopped. */
static void settle(struct worker* w) {
    CONTEXT context;
    memset(&context, 0, sizeof context);
    context.ContextFlags = CONTEXT_CONTROL;
    GetThreadContext(w->thread, &context);
}

/* The suspend count the library left on a worker: SuspendThread answers with
 * the count before it, and ResumeThread takes ours back. */
static DWORD library_suspend_count(struct worker* w) {
    DWORD count = SuspendThread(w->thread);
    ResumeThread(w->thread);
    return count;
}

int main(void) {
    check_module_and_version();

    check(velmar_suspend() == 0.0 && velmar_resume() == 0.0,
          "suspend and resume are refused before any open");
    check(_Velmar_GetProcess_() == (double)(INT32)GetCurrentProcessId(),
          "_Velmar_GetProcess_ gives this process's identifier");

    struct worker workers[2];
    memset(workers, 0, sizeof workers);
    for (int i = 0; i < 2; ++i) {
        workers[i].thread =
            CreateThread(NULL, 0, count_until_stopped, &workers[i], 0, &workers[i].id);
    }
    for (int i = 0; i < 2; ++i) {
        while (counter_of(&workers[i]) == 0) {
            Sleep(1);
        }
    }

    check(_Velmar_Open_(workers[0].id, workers[1].id) == 1.0, "open gives 1.0");
    check(velmar_suspend() == 1.0, "suspend gives 1.0");
    LONG before[2];
    for (int i = 0; i < 2; ++i) {
        check(library_suspend_count(&workers[i]) == 1,
              i == 0 ? "the library suspended the first worker once"
                     : "the library suspended the second worker once");
        settle(&workers[i]);
        before[i] = counter_of(&workers[i]);
    }
    Sleep(100);
    check(counter_of(&workers[0]) == before[0] && counter_of(&workers[1]) == before[1],
          "both counters stand still while the pair is suspended");
    check(velmar_suspend() == 0.0, "a second suspend is refused");

    check(velmar_resume() == 1.0, "resume gives 1.0");
    for (int i = 0; i < 2; ++i) {
        check(library_suspend_count(&workers[i]) == 0,
              i == 0 ? "the library resumed the first worker"
                     : "the library resumed the second worker");
        while (counter_of(&workers[i]) == before[i]) {
            Sleep(1);
        }
    }
    printf("ok   both counters move again\n");
    check(velmar_resume() == 0.0, "a second resume is refused");
    check(_Velmar_Discard_() == 1.0, "discard gives 1.0");

    InterlockedExchange(&stopping, 1);
    for (int i = 0; i < 2; ++i) {
        WaitForSingleObject(workers[i].thread, INFINITE);
        CloseHandle(workers[i].thread);
    }
    printf("%s\n", failures == 0 ? "the bundle's Velmar.dll works" : "FAILED");
    return failures == 0 ? 0 : 1;
}
