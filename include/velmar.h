/*
 * Velmar: pause and continue a pair of threads together.
 *
 * Every argument and every result is a 64-bit IEEE-754 double. On 32-bit
 * Windows every entry point uses the cdecl convention: the caller pushes the
 * doubles right to left, removes them after the call, and receives the result
 * in ST0. On 64-bit Windows every entry point uses the Microsoft x64
 * convention: the doubles arrive in XMM0 and XMM1, the caller provides the
 * 32-byte home space, and the result comes back in XMM0. Results are exactly
 * 1.0 (carried out) or +0.0 (refused because of the pair's state), except for
 * _Velmar_GetProcess_.
 *
 * Exports of Velmar.dll, by name and ordinal:
 *   1 _Velmar_GetProcess_   2 _Velmar_Discard_   3 _Velmar_Open_
 *   4 velmar_suspend        5 velmar_resume
 *
 * libvelmar.so, for x86-64 and for aarch64 Linux, exports the same five names
 * and nothing else, in each platform's C convention: on x86-64 the doubles
 * arrive in XMM0 and XMM1 and the result comes back in XMM0; on aarch64
 * (AAPCS64) they arrive in D0 and D1 and the result comes back in D0. There
 * an identifier is a kernel thread identifier (gettid) of a thread of the
 * calling process, and a suspended thread is parked with a signal: SIGURG
 * where the host left it the default, else the highest real-time signal
 * still at its default (see docs/linux.md).
 */
#ifndef VELMAR_H
#define VELMAR_H

/* x64 has a single convention, so nothing to name there. */
#if defined(_WIN32) && !defined(_WIN64)
#define VELMAR_CALL __cdecl
#else
#define VELMAR_CALL
#endif

#if defined(_WIN32) && !defined(VELMAR_BUILDING_LIBRARY)
#define VELMAR_API __declspec(dllimport)
#else
#define VELMAR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The identifier of the process the library runs in, read as a signed 32-bit
 * integer: identifiers of 2^31 and above come back negative. */
VELMAR_API double VELMAR_CALL _Velmar_GetProcess_(void);

/* Forgets the held pair without resuming it. Always 1.0. */
VELMAR_API double VELMAR_CALL _Velmar_Discard_(void);

/* Opens the two threads named by their identifiers and holds them as the pair,
 * replacing any pair held before. Each double is rounded to an integer under
 * the calling thread's rounding mode (the x87 control word's on 32-bit x86,
 * MXCSR's on x86-64, FPCR's on aarch64) and its low 32 bits name the thread.
 * Always 1.0, whether or not the threads could be opened. */
VELMAR_API double VELMAR_CALL _Velmar_Open_(double first_thread_id, double second_thread_id);

/* Suspends the held pair: 1.0 when the pair was running, else 0.0. The calling
 * thread is never suspended, even when it belongs to the pair. */
VELMAR_API double VELMAR_CALL velmar_suspend(void);

/* Resumes what velmar_suspend suspended: 1.0 when the pair was suspended,
 * else 0.0. */
VELMAR_API double VELMAR_CALL velmar_resume(void);

/* Pointer types for hosts that resolve the entry points at run time. */
/* NOLINTBEGIN(modernize-use-using,modernize-redundant-void-arg): C as well as C++ */
typedef double(VELMAR_CALL* velmar_get_process_fn)(void);
typedef double(VELMAR_CALL* velmar_discard_fn)(void);
typedef double(VELMAR_CALL* velmar_open_fn)(double, double);
typedef double(VELMAR_CALL* velmar_suspend_fn)(void);
typedef double(VELMAR_CALL* velmar_resume_fn)(void);
/* NOLINTEND(modernize-use-using,modernize-redundant-void-arg) */

#ifdef __cplusplus
}
#endif

#endif /* VELMAR_H */
