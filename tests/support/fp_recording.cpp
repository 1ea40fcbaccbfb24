#include "fp_recording.h"

// Written out in assembly because compiled code might move the arguments and
// the result through the floating-point unit (on 32-bit x86 it must: through
// the x87 unit), or run floating-point code of its own before the state is
// read.
#define VELMAR_STRINGIFY(x) #x
#define VELMAR_SYMBOL(prefix, name) VELMAR_STRINGIFY(prefix) #name
#define VELMAR_GLOBAL(name) VELMAR_SYMBOL(__USER_LABEL_PREFIX__, name)

// What every stub does once the call has returned: stores the x87 control and
// status words and MXCSR into the fp_state that the memory operand `at` names,
// then clears the x87 exception flags so that one the library left cannot
// trap in the test.
#define VELMAR_RECORD_FP_STATE(at) \
    "    fnstcw " at "\n    fnstsw 2" at "\n    stmxcsr 4" at "\n    fnclex\n"

#if defined(__i386__)
// Stack on entry: return address, function, after.
__asm__(
    ".text\n"
    ".globl " VELMAR_GLOBAL(velmar_call_recording) "\n"
    VELMAR_GLOBAL(velmar_call_recording) ":\n"
    "    movl 4(%esp), %eax\n"
    "    call *%eax\n"
    "    movl 8(%esp), %ecx\n"
    VELMAR_RECORD_FP_STATE("(%ecx)")
    "    ret\n");

// Stack on entry: return address, open, first (low, high), second (low, high),
// after. The bits are pushed again, second first, as cdecl lays out doubles.
__asm__(
    ".text\n"
    ".globl " VELMAR_GLOBAL(velmar_open_bits_recording) "\n"
    VELMAR_GLOBAL(velmar_open_bits_recording) ":\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl 24(%ebp)\n"
    "    pushl 20(%ebp)\n"
    "    pushl 16(%ebp)\n"
    "    pushl 12(%ebp)\n"
    "    call *8(%ebp)\n"
    "    addl $16, %esp\n"
    "    movl 28(%ebp), %ecx\n"
    VELMAR_RECORD_FP_STATE("(%ecx)")
    "    popl %ebp\n"
    "    ret\n");
#elif defined(__x86_64__) && defined(_WIN32)
// The function in RCX, after in RDX; RBX keeps after across the call, and the
// callee gets its 32 bytes of home space on a 16-byte aligned stack.
__asm__(
    ".text\n"
    ".globl velmar_call_recording\n"
    ".seh_proc velmar_call_recording\n"
    "velmar_call_recording:\n"
    "    pushq %rbx\n"
    "    .seh_pushreg %rbx\n"
    "    subq $32, %rsp\n"
    "    .seh_stackalloc 32\n"
    "    .seh_endprologue\n"
    "    movq %rdx, %rbx\n"
    "    call *%rcx\n"
    VELMAR_RECORD_FP_STATE("(%rbx)")
    "    addq $32, %rsp\n"
    "    popq %rbx\n"
    "    ret\n"
    ".seh_endproc\n");

// Open in RCX, the bits of the first and second identifier in RDX and R8,
// after in R9. The bits go to XMM0 and XMM1 as they are, by movq.
__asm__(
    ".text\n"
    ".globl velmar_open_bits_recording\n"
    ".seh_proc velmar_open_bits_recording\n"
    "velmar_open_bits_recording:\n"
    "    pushq %rbx\n"
    "    .seh_pushreg %rbx\n"
    "    subq $32, %rsp\n"
    "    .seh_stackalloc 32\n"
    "    .seh_endprologue\n"
    "    movq %r9, %rbx\n"
    "    movq %rdx, %xmm0\n"
    "    movq %r8, %xmm1\n"
    "    call *%rcx\n"
    VELMAR_RECORD_FP_STATE("(%rbx)")
    "    addq $32, %rsp\n"
    "    popq %rbx\n"
    "    ret\n"
    ".seh_endproc\n");
#elif defined(__x86_64__)
// The System V convention: the function in RDI, after in RSI. Pushing RBX,
// which keeps after across the call, aligns the stack to 16 bytes.
__asm__(
    ".text\n"
    ".globl velmar_call_recording\n"
    ".type velmar_call_recording, @function\n"
    "velmar_call_recording:\n"
    "    .cfi_startproc\n"
    "    pushq %rbx\n"
    "    .cfi_adjust_cfa_offset 8\n"
    "    .cfi_rel_offset %rbx, 0\n"
    "    movq %rsi, %rbx\n"
    "    call *%rdi\n"
    VELMAR_RECORD_FP_STATE("(%rbx)")
    "    popq %rbx\n"
    "    .cfi_adjust_cfa_offset -8\n"
    "    .cfi_restore %rbx\n"
    "    ret\n"
    "    .cfi_endproc\n"
    ".size velmar_call_recording, .-velmar_call_recording\n");

// Open in RDI, the bits of the first and second identifier in RSI and RDX,
// after in RCX. The bits go to XMM0 and XMM1 as they are, by movq.
__asm__(
    ".text\n"
    ".globl velmar_open_bits_recording\n"
    ".type velmar_open_bits_recording, @function\n"
    "velmar_open_bits_recording:\n"
    "    .cfi_startproc\n"
    "    pushq %rbx\n"
    "    .cfi_adjust_cfa_offset 8\n"
    "    .cfi_rel_offset %rbx, 0\n"
    "    movq %rcx, %rbx\n"
    "    movq %rsi, %xmm0\n"
    "    movq %rdx, %xmm1\n"
    "    call *%rdi\n"
    VELMAR_RECORD_FP_STATE("(%rbx)")
    "    popq %rbx\n"
    "    .cfi_adjust_cfa_offset -8\n"
    "    .cfi_restore %rbx\n"
    "    ret\n"
    "    .cfi_endproc\n"
    ".size velmar_open_bits_recording, .-velmar_open_bits_recording\n");
#else
#error "the floating-point state is recorded for x86 and x86-64 only"
#endif
