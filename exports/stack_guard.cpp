// The guard and the failure routine that the compiler's stack checks use
// (-fstack-protector-strong: every function with a buffer or an address-taken
// local on its stack). A C runtime would bring both; Velmar.dll links none,
// and imports nothing for them: the seed comes from the processor's time
// stamp counter, where the loader placed the stack and the image, and the
// process identifier, and the failure ends the process through the
// processor alone.
#include "exports/stack_guard.h"

#include <cstdint>

#include "platform/thread_api.h"

#if !defined(__i386__) && !defined(__x86_64__)
#error "the stack guard reads the time stamp counter and fails by int 0x29: x86 and x64 only"
#endif

extern "C" {

// The names the compiler's checks refer to.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
std::uintptr_t __stack_chk_guard = static_cast<std::uintptr_t>(velmar::unseeded_stack_guard);

// A check found its frame overwritten: the return address may be an
// attacker's, so nothing of the frame may run. The fast-fail interrupt
// (code 2, a stack cookie check failed) ends the process at once on
// Windows 8 and later, running no handler; older ones raise an exception
// for it, and a handler that resumes meets the trap, again and again.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
[[noreturn]] void __stack_chk_fail() {
    constexpr unsigned long stack_cookie_check_failure = 2;
    __asm__ volatile("int $0x29" : : "c"(stack_cookie_check_failure) : "memory");
    for (;;) {
        __builtin_trap();
    }
}

}  // extern "C"

namespace velmar {

namespace {
// splitmix64's finaliser: every bit of the input reaches every bit of the
// result, so that the few bits in which two loads differ spread to all.
std::uint64_t mix(std::uint64_t value) {
    value = (value ^ (value >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27U)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31U);
}
}  // namespace

__attribute__((no_stack_protector)) void seed_stack_guard() {
    int on_the_stack = 0;
    std::uint64_t seed = mix(__builtin_ia32_rdtsc());
    seed = mix(seed ^ reinterpret_cast<std::uintptr_t>(&on_the_stack));
    seed = mix(seed ^ reinterpret_cast<std::uintptr_t>(&__stack_chk_guard));
    seed = mix(seed ^ platform::current_process_id());
    auto guard = static_cast<std::uintptr_t>(seed);
    // Zero is what an overrun of zeros would write, and the unseeded value
    // is known to everyone.
    if (guard == 0 || guard == static_cast<std::uintptr_t>(unseeded_stack_guard)) {
        guard = static_cast<std::uintptr_t>(~unseeded_stack_guard);
    }
    __stack_chk_guard = guard;
}

}  // namespace velmar
