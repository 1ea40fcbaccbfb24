// A program with Velmar.dll's stack guard and failure routine in place of a
// C runtime's, run by stack_guard_test.cpp: with "overrun" it writes past a
// buffer on its stack. Both handlers a host could have set would end the
// process with an exit code of their own, so the code it ends with shows
// whether one ran.
#include <windows.h>

#include <array>
#include <cstring>

#include "exports/stack_guard.h"

namespace {
constexpr UINT handler_ran = 7;

LONG WINAPI end_in_handler(EXCEPTION_POINTERS* /*exception*/) {
    ExitProcess(handler_ran);
}

// The stack check of this function sees the overrun when it returns.
__attribute__((noinline)) char copy_into_buffer(const char* text, std::size_t length) {
    std::array<char, 8> buffer{};
    std::memcpy(buffer.data(), text, length);
    return *static_cast<volatile char*>(buffer.data());
}
}  // namespace

// Unprotected, as Velmar.dll's entry point is: it seeds the guard that a
// check of its own frame would compare against.
__attribute__((no_stack_protector)) int main(int argc, char** argv) {
    velmar::seed_stack_guard();
    SetUnhandledExceptionFilter(end_in_handler);
    AddVectoredExceptionHandler(1, end_in_handler);
    std::array<char, 64> text{};
    text.fill('x');
    const bool overrun = argc > 1 && std::strcmp(argv[1], "overrun") == 0;
    return copy_into_buffer(text.data(), overrun ? text.size() : 4) == 'x' ? 0 : 1;
}
