/*
 * A Linux host of the release bundle, in C, linked against libvelmar.so: two
 * counting threads opened by their kernel thread identifiers, suspended and
 * resumed as a pair through the library. It also checks that the library it
 * runs with is the one in the folder named by its argument.
 * Prints one line per check and exits 0 only when every check holds.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "velmar.h"

struct worker {
    atomic_ulong counter;
    atomic_int id;
    pthread_t thread;
};

static atomic_int stopping;
static int failures;

static void check(int holds, const char* what) {
    printf("%s %s\n", holds ? "ok  " : "FAIL", what);
    if (!holds) {
        ++failures;
    }
}

static void* count_until_stopped(void* parameter) {
    struct worker* self = parameter;
    atomic_store(&self->id, gettid());
    while (!atomic_load_explicit(&stopping, memory_order_relaxed)) {
        atomic_fetch_add_explicit(&self->counter, 1, memory_order_relaxed);
    }
    return NULL;
}

static void pause_briefly(long milliseconds) {
    struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

/* The scheduler's state letter of one of our threads: R running, S sleeping. */
static char thread_state(int id) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/stat", id);
    FILE* stat = fopen(path, "r");
    char line[512] = "";
    if (stat != NULL) {
        if (fgets(line, sizeof line, stat) == NULL) {
            line[0] = '\0';
        }
        fclose(stat);
    }
    /* The command name in parentheses may hold spaces; the state follows it. */
    const char* end_of_name = strrchr(line, ')');
    return end_of_name != NULL && end_of_name[1] == ' ' ? end_of_name[2] : '?';
}

static void check_library_location(const char* expected_directory) {
    void* library = dlopen("libvelmar.so.1", RTLD_NOW | RTLD_NOLOAD);
    struct link_map* map = NULL;
    char loaded[PATH_MAX] = "";
    char expected[PATH_MAX] = "";
    if (library != NULL && dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 &&
        realpath(map->l_name, loaded) != NULL) {
        char* slash = strrchr(loaded, '/');
        if (slash != NULL) {
            *slash = '\0';
        }
    }
    if (realpath(expected_directory, expected) == NULL) {
        expected[0] = '\0';
    }
    printf("     libvelmar.so.1 loaded from %s (package %s)\n", loaded, VELMAR_EXPECTED_VERSION);
    check(loaded[0] != '\0' && strcmp(loaded, expected) == 0,
          "libvelmar.so.1 is the one from the bundle");
    if (library != NULL) {
        dlclose(library);
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FOLDER_OF_LIBVELMAR\n", argv[0]);
        return 2;
    }
    check_library_location(argv[1]);

    check(velmar_suspend() == 0.0 && velmar_resume() == 0.0,
          "suspend and resume are refused before any open");
    check(_Velmar_GetProcess_() == (double)(int32_t)getpid(),
          "_Velmar_GetProcess_ gives this process's identifier");

    struct worker workers[2];
    memset(workers, 0, sizeof workers);
    for (int i = 0; i < 2; ++i) {
        pthread_create(&workers[i].thread, NULL, count_until_stopped, &workers[i]);
    }
    for (int i = 0; i < 2; ++i) {
        while (atomic_load(&workers[i].counter) == 0) {
            pause_briefly(1);
        }
    }

    check(_Velmar_Open_(atomic_load(&workers[0].id), atomic_load(&workers[1].id)) == 1.0,
          "open gives 1.0");
    /* Suspension is complete when the call returns: no settling time. */
    check(velmar_suspend() == 1.0, "suspend gives 1.0");
    unsigned long before[2];
    for (int i = 0; i < 2; ++i) {
        before[i] = atomic_load(&workers[i].counter);
    }
    pause_briefly(100);
    check(atomic_load(&workers[0].counter) == before[0] &&
              atomic_load(&workers[1].counter) == before[1],
          "both counters stand still while the pair is suspended");
    check(thread_state(workers[0].id) == 'S' && thread_state(workers[1].id) == 'S',
          "both workers sleep while the pair is suspended");
    check(velmar_suspend() == 0.0, "a second suspend is refused");

    check(velmar_resume() == 1.0, "resume gives 1.0");
    for (int i = 0; i < 2; ++i) {
        while (atomic_load(&workers[i].counter) == before[i]) {
            pause_briefly(1);
        }
    }
    printf("ok   both counters move again\n");
    check(velmar_resume() == 0.0, "a second resume is refused");
    check(_Velmar_Discard_() == 1.0, "discard gives 1.0");

    atomic_store(&stopping, 1);
    for (int i = 0; i < 2; ++i) {
        pthread_join(workers[i].thread, NULL);
    }
    printf("%s\n", failures == 0 ? "the bundle's libvelmar.so works" : "FAILED");
    return failures == 0 ? 0 : 1;
}
