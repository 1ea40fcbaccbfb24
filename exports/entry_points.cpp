// The five functions a host calls. Each converts its arguments, runs one
// operation on the library's pair and converts the status back to a double.
#include <bit>
#include <cstdint>

#include "exports/library_pair.h"
#include "exports/value_conversions.h"
#include "velmar.h"

namespace velmar {

thread_pair library_pair{};

}  // namespace velmar

using velmar::library_pair;

namespace {

// A refused Suspend or Resume answers from the state test alone. The half
// that takes the lock is a function of its own that already returns the
// entry point's double, so the entry point ends in a jump to it: neither path
// needs a stack frame, which the compiler would otherwise set up before the
// test (on x64 Windows, whose unwinding rules keep it from shrink-wrapping).
[[gnu::noinline]] double suspend_taking_lock() {
    return velmar::status_to_double(velmar::pair_suspend_taking_lock(library_pair));
}

[[gnu::noinline]] double resume_taking_lock() {
    return velmar::status_to_double(velmar::pair_resume_taking_lock(library_pair));
}

}  // namespace

extern "C" {

// Open, from the IEEE-754 bits of its two arguments. The identifiers are
// worked out in integer arithmetic, so no floating-point exception can reach
// a host that has unmasked them.
double VELMAR_CALL velmar_open_bits(std::uint64_t first_bits, std::uint64_t second_bits) {
    const velmar::rounding mode = velmar::current_rounding();
    const velmar::platform::thread_id first = velmar::thread_id_from_double_bits(first_bits, mode);
    const velmar::platform::thread_id second =
        velmar::thread_id_from_double_bits(second_bits, mode);
    return velmar::status_to_double(velmar::pair_open(library_pair, first, second));
}

#if defined(__i386__)
// On 32-bit x86 the compiler copies double arguments through the x87 unit,
// which quiets a signalling NaN and raises invalid-operation and denormal
// exceptions on the way. Two doubles and two 64-bit integers lie on the cdecl
// stack in the same sixteen bytes, so a plain jump hands the untouched bits to
// velmar_open_bits, which returns to our caller, who removes the arguments.
#define VELMAR_STRINGIFY(x) #x
#define VELMAR_SYMBOL(prefix, name) VELMAR_STRINGIFY(prefix) #name
__attribute__((naked)) double VELMAR_CALL _Velmar_Open_(double /*first_thread_id*/,
                                                        double /*second_thread_id*/) {
    __asm__("jmp " VELMAR_SYMBOL(__USER_LABEL_PREFIX__, velmar_open_bits));
}
#else
// On x64 the doubles arrive in XMM0 and XMM1, on aarch64 in D0 and D1, and
// copying them out as bits (movq, fmov) is a plain move that neither raises an
// exception nor sets a flag.
double VELMAR_CALL _Velmar_Open_(double first_thread_id, double second_thread_id) {
    return velmar_open_bits(std::bit_cast<std::uint64_t>(first_thread_id),
                            std::bit_cast<std::uint64_t>(second_thread_id));
}
#endif

double VELMAR_CALL _Velmar_GetProcess_(void) {
    return velmar::process_id_to_double(velmar::platform::current_process_id());
}

double VELMAR_CALL _Velmar_Discard_(void) {
    return velmar::status_to_double(velmar::pair_discard(library_pair));
}

// The refused path of each is a few instructions a host may call millions of
// times: aligned so that they never straddle a boundary of the processor's
// fetch windows, wherever the linker puts the rest of the code.
[[gnu::aligned(32)]] double VELMAR_CALL velmar_suspend(void) {
    return velmar::pair_may_suspend(library_pair) ? suspend_taking_lock() : 0.0;
}

[[gnu::aligned(32)]] double VELMAR_CALL velmar_resume(void) {
    return velmar::pair_may_resume(library_pair) ? resume_taking_lock() : 0.0;
}

}  // extern "C"
