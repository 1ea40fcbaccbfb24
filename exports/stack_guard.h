// The stack protector's guard for Velmar.dll, which links no C runtime to
// bring one (see stack_guard.cpp).
#ifndef VELMAR_EXPORTS_STACK_GUARD_H
#define VELMAR_EXPORTS_STACK_GUARD_H

#include <cstdint>

namespace velmar {

// The guard's value before it is seeded: what a DLL whose attach never ran
// would still check against.
constexpr std::uint64_t unseeded_stack_guard = 0x9E3779B97F4A7C15ULL;

// Gives the guard a value of this load's own. Called once, on process
// attach, before any protected function: a function whose frame holds the
// old value would fail its check on return, so neither this function nor
// its caller may be protected.
#if defined(__i386__) || defined(__x86_64__)
void seed_stack_guard();
#else
// The Arm64 DLL is built without a stack protector: nothing to seed.
inline void seed_stack_guard() {}
#endif

}  // namespace velmar

#endif  // VELMAR_EXPORTS_STACK_GUARD_H
