// A DLL that claims protections it does not have, for the table checker's
// own negative case: linked with Control Flow Guard asked for but with no
// load configuration to give it a table, and, on x86, marked NO_SEH while
// its code reads the head of the SEH handler chain.
#include <cstdint>

extern "C" __declspec(dllexport) std::uintptr_t seh_chain_head() {
    std::uintptr_t head = 0;
#if defined(__i386__)
    __asm__ volatile("movl %%fs:0x0, %0" : "=r"(head));
#endif
    return head;
}

// The entry point the linker looks for, since no C runtime brings one.
extern "C" int __stdcall DllMainCRTStartup(void* /*instance*/, unsigned long /*reason*/,
                                           void* /*reserved*/) {
    return 1;
}
